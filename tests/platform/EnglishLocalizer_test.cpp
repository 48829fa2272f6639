// Every key the shell shows has an English text, and the texts used as
// formats carry exactly the places the shell fills.

#include <gtest/gtest.h>

#include "platform/EnglishLocalizer.h"

namespace {

// Counts the "%@" markers in a text without overlap, since each search resumes two bytes past the
// last hit. So "%@%@" counts 2, "%@@" counts 1 and "%%@" counts 1; a lone '%' or '@' counts
// nothing.
size_t Places(const std::string& text) {
    size_t count = 0;
    // Starting from find("%@") and stepping by at + 2 lets adjacent markers both count. Stepping
    // by one byte would give the same results here, because "%@" cannot overlap itself.
    for (size_t at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + 2)) {
        ++count;
    }
    return count;
}

// Walks a table of every key the shell shows. Each key must have a non-empty English text, and the
// number of "%@" markers in that text must equal the number the table gives.
TEST(EnglishLocalizer, EveryKeyHasATextWithItsPlaces) {
    struct Case {
        const char* key;
        // How many values the shell puts into the text. 0 means the text is shown as it stands,
        // and 2 means two "%@" markers, as in STR_APP_FOLDER_NOT_CREATED.
        size_t places;
    };
    // A new key shown by the shell needs a row here, or its text goes unchecked. A changed number
    // of values needs its count changed here.
    const Case kCases[] = {
        {"STR_START_APP_FAILED", 1}, {"STR_ANOTHER_APP_ALREADY_RUN", 1}, {"STR_CHECK_LOGS", 0},
        {"STR_APP_FOLDER_NOT_CREATED", 2}, {"STR_SETTINGS_UNREADABLE", 2},
        {"STR_MIGRATION_PREVIOUS_VERSION", 0}, {"STR_MIGRATE", 0}, {"STR_WERENT_MIGRATED", 1},
        {"STR_UNINSTALL_VORTAN", 0}, {"STR_WERENT_UNINSTALLED", 1}, {"STR_WEB_SERVER_FAILED", 0},
        {"STR_WEB_SERVER_FAILED_INFO", 1}, {"STR_OPEN_SYNC_FOLDER", 0}, {"STR_RUN_SERVER", 0},
        {"STR_STOP_SERVER", 0}, {"STR_GET_PIN", 0}, {"STR_MANAGE_DEVICES", 0},
        {"STR_PREFERENCES", 0}, {"STR_SEND_TO_DEVICE", 0}, {"STR_CHECK_FOR_UPDATES", 0},
        {"STR_QUIT", 0}, {"STR_NO_DEVICE_FOR_SENDING", 0}, {"STR_SEND", 0}, {"STR_CANCEL", 0},
        {"STR_CHOOSE_ITEMS_TO_SEND", 0}, {"STR_SEND_WHAT", 0}, {"STR_FILES", 0},
        {"STR_FOLDERS", 0}, {"STR_SELECT_DEVICE", 0}, {"STR_SEND_FILES_FAILED_CREATION_TASK", 0},
        {"STR_PATH_NOT_SENDABLE", 1}, {"STR_PATH_NOT_SENDABLE_INFO", 0},
        {"STR_UPLOADED_ITEMS", 0}, {"STR_DEVICE_HAS_ADDED_ITEMS", 2},
        {"STR_PENDING_FILES_DEVICE_OFFLINE", 1}, {"STR_PENDING_FILE_FAILED", 2},
        {"STR_PENDING_FILES_CONNECTION_LOST", 2}, {"STR_CONNECTION_LOST", 0},
        {"STR_PENDING_TASK_FAILED_FREE_SPACE", 1}, {"STR_SUCCESS", 0}, {"STR_FAILED", 0},
        {"STR_DEVICE", 0}, {"STR_ERROR", 0}, {"STR_NOT_FREE_SPACE", 0},
        {"STR_UNSUPPORTED_FILES", 0}, {"STR_UNEXPECTED_ERROR", 0},
        {"STR_UPDATES_FROM_PACKAGE_MANAGER", 1}, {"STR_SERVER_BUSY", 0}, {"STR_TRY_LATER", 0},
        {"STR_FAILED_CHANGE_PATH", 0}, {"STR_CHECK_PATH", 0}, {"STR_SETTINGS_NOT_SAVED", 0},
        {"STR_CONFIG_FILE_CORRUPTED", 0}, {"STR_FILESYSTEM_ERROR", 0},
        {"STR_NOT_FREE_SPACE_TO_GET_FILE", 0}, {"STR_CHECK_FREE_SPACE", 0},
        {"STR_CANT_CHANGE_MAIN_FOLDER", 0}, {"STR_NOT_FREE_SPACE_TO_RELOCATE_DATA", 0},
        {"STR_UNABLE_USE_NON_EMPTY_FOLDER", 0}, {"STR_CHOOSE_EMPTY_FOLDER", 0},
        {"STR_CANT_RELOCATE_STORAGE_DURING_SYNC", 0}, {"STR_RETRY_AFTER_IT_FINISHED", 0},
        {"STR_ACCESS_DENIED", 0}, {"STR_CLOSE_ALL_OPENED_FILES_AND_REPEAT", 0},
        {"STR_CANT_RELOCATE_STORAGE_INSIDE_PREVIOUS_STORAGE", 0}, {"STR_CHOOSE_ANOTHER_ONE", 0},
        {"STR_GENERAL", 0}, {"STR_STORAGE", 0}, {"STR_SERVER_NAME", 0},
        {"STR_SHOW_DESKTOP_NOTIFICATION", 0}, {"STR_START_ON_SYSTEM_STARTUP", 1},
        {"STR_AUTO_CHECK_UPDATES", 0}, {"STR_SYNC_FOLDER", 0}, {"STR_BROWSE", 0},
        {"STR_NO_BROWSER", 0}, {"STR_OPEN_ADDRESS_BY_HAND", 1}, {"STR_NO_FILE_MANAGER", 0},
        {"STR_OPEN_FOLDER_BY_HAND", 1}, {"STR_STORAGE_NOT_MOVED", 2},
        {"STR_SERVER_NAME_TOO_LONG", 0}, {"STR_SERVER_NAME_TOO_LONG_INFO", 2},
        {"STR_WEB_LOGIN", 0}, {"STR_GENERATED_LOGIN", 2},
        {"STR_MOVE_STORAGE", 0}, {"STR_MOVE_STORAGE_HINT", 0}, {"STR_STORAGE_MOVING", 1},
        {"STR_STORAGE_MOVED", 1}, {"STR_STORAGE_MOVE_NOT_CONFIRMED", 0},
        {"STR_STORAGE_MOVE_NOT_CONFIRMED_INFO", 2}, {"STR_DEVICE_HAS_ADDED_ONE_ITEM", 1},
        {"STR_PIN_BY_HAND", 1}, {"STR_UPDATES_FROM_CLONE", 2}, {"STR_UPDATES_BY_HAND", 2},
        {"STR_DEVICE_CONNECTED", 0}, {"STR_DEVICE_NOT_CONNECTED", 0},
    };
    // One localizer serves every case, so a lookup must not depend on the lookups before it.
    const platform::CEnglishLocalizer localizer;
    for (const Case& c : kCases) {
        // Names the key in any failure message, so a broken row can be found among the many rows.
        SCOPED_TRACE(c.key);
        const std::string text = localizer.Text(c.key);
        // An unknown key comes back empty, so an empty text here marks a key with no English text.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(c.places, Places(text));
    }
    // Asking for a key that is not there gives the empty string, not the key itself. The non-empty
    // check above relies on this.
    EXPECT_EQ("", localizer.Text("STR_NO_SUCH_KEY"));
}

}  // namespace
