/*
 * Maps each text key to its English string through a constant ordered map that is built once, on
 * first use. Text looks the key up and returns an empty string for any key not in the table. A
 * format text carries one "%@" per argument, and the caller fills these in order, so an edited
 * text must keep both the number and the order of its placeholders.
 */
#include "platform/EnglishLocalizer.h"

#include <map>

namespace platform {

namespace {

// Returns a function-local static, which C++ initializes exactly once even when several threads
// make the first call at the same time. It lives until the process exits, which lets one localizer
// serve every thread without locking.
const std::map<std::string, std::string>& Table() {
    static const std::map<std::string, std::string> kTexts = {
        // Launch.
        {"STR_START_APP_FAILED", "%@ could not start"},
        {"STR_ANOTHER_APP_ALREADY_RUN",
         "Another copy is already running for the application folder %@, perhaps under "
         "another user. Quit it first, or give this one a folder of its own with "
         "VORTAN_SYNC_HOME."},
        {"STR_CHECK_LOGS", "The log in the application folder says why."},
        {"STR_APP_FOLDER_NOT_CREATED",
         "The application folder %@ cannot be made: %@. Start as a user who may make it, or "
         "name another folder with VORTAN_SYNC_HOME."},
        {"STR_SETTINGS_UNREADABLE",
         "The settings file %@ exists but cannot be read: %@. Nothing was written over it. "
         "Make it readable for this user (or restore it) and start again."},
        {"STR_MIGRATION_PREVIOUS_VERSION", "Moving the files of the previous version"},
        {"STR_MIGRATE", "Could not move the previous version's files to"},
        {"STR_WERENT_MIGRATED",
         "The storage and settings of the previous version were not moved to %@. The system "
         "log says why; the next start tries again."},
        {"STR_UNINSTALL_VORTAN", "Could not remove the previous version of"},
        {"STR_WERENT_UNINSTALLED",
         "Parts of the previous version are still installed, and %@ cannot run beside them. "
         "The system log says which."},
        {"STR_WEB_SERVER_FAILED", "The web site could not start"},
        {"STR_WEB_SERVER_FAILED_INFO",
         "%@ runs on without it, but the PIN and device pages cannot be opened."},

        // Menu.
        {"STR_OPEN_SYNC_FOLDER", "Open Storage Folder"},
        {"STR_RUN_SERVER", "Start Server"},
        {"STR_STOP_SERVER", "Stop Server"},
        {"STR_GET_PIN", "Show PIN"},
        {"STR_MANAGE_DEVICES", "Manage Devices"},
        {"STR_PREFERENCES", "Preferences"},
        {"STR_SEND_TO_DEVICE", "Send to Device"},
        {"STR_CHECK_FOR_UPDATES", "Check for Updates"},
        {"STR_QUIT", "Quit"},
        {"STR_NO_BROWSER", "No web browser could be opened"},
        {"STR_OPEN_ADDRESS_BY_HAND", "Open this address in a browser by hand:\n%@"},
        {"STR_PIN_BY_HAND", "The PIN that pairs a new device now: %@"},
        {"STR_DEVICE_CONNECTED", "connected"},
        {"STR_DEVICE_NOT_CONNECTED", "not connected: open its app first"},
        {"STR_NO_FILE_MANAGER", "No file manager could be opened"},
        {"STR_OPEN_FOLDER_BY_HAND", "Open this folder by hand:\n%@"},
        {"STR_STORAGE_MISSING_ITEM", "Storage Folder Missing"},
        {"STR_STORAGE_FULL_ITEM", "Storage Folder Out of Space"},
        {"STR_STORAGE_MISSING", "Storage folder missing"},
        {"STR_STORAGE_MISSING_INFO",
         "The storage folder %@ is not there: %@. Phones are refused until it is back."},
        {"STR_STORAGE_FULL", "Out of space in the storage folder"},
        {"STR_STORAGE_FULL_INFO",
         "The disk of the storage folder %@ is full. Free space on it; phones sync again "
         "once there is room."},

        // Sending.
        {"STR_NO_DEVICE_FOR_SENDING",
         "No device is paired yet. Pair a phone or tablet with the PIN first."},
        {"STR_SEND", "Send"},
        {"STR_CANCEL", "Cancel"},
        {"STR_CHOOSE_ITEMS_TO_SEND", "Choose What to Send"},
        {"STR_SEND_WHAT", "Send files or whole folders?"},
        {"STR_FILES", "Files"},
        {"STR_FOLDERS", "Folders"},
        {"STR_SELECT_DEVICE", "Send to Devices"},
        {"STR_SEND_FILES_FAILED_CREATION_TASK",
         "The items could not be queued for sending. The system log says why."},
        {"STR_PATH_NOT_SENDABLE", "This item cannot be sent: %@"},
        {"STR_PATH_NOT_SENDABLE_INFO",
         "Names holding \"==\" or a line break cannot be queued. Rename it and try again."},

        // Server events.
        {"STR_UPLOADED_ITEMS", "New Items Uploaded"},
        {"STR_DEVICE_HAS_ADDED_ITEMS", "%@ has added %@ items."},
        {"STR_DEVICE_HAS_ADDED_ONE_ITEM", "%@ has added 1 item."},
        {"STR_PENDING_FILES_DEVICE_OFFLINE", "The items could not be sent: %@ is not connected."},
        {"STR_PENDING_FILE_FAILED", "The items%@ could not be prepared for %@."},
        {"STR_PENDING_FILES_CONNECTION_LOST",
         "The items could not be sent to %@: the connection was lost. Not sent: %@"},
        {"STR_PENDING_TASK_FAILED_FREE_SPACE",
         "%@ has not enough free space for the items sent to it."},
        {"STR_SUCCESS", "Sent"},
        {"STR_FAILED", "Failed"},
        {"STR_DEVICE", "Device"},
        {"STR_ERROR", "Error"},
        {"STR_NOT_FREE_SPACE", "not enough free space on the device"},
        {"STR_UNSUPPORTED_FILES", "the device does not take files of this kind"},
        {"STR_CONNECTION_LOST", "the connection was lost"},
        {"STR_UNEXPECTED_ERROR", "an unexpected error"},
        {"STR_UPDATES_FROM_CLONE",
         "This copy of %@ was built from the source in %@: update it there (git pull, then "
         "scripts/run). Nothing is downloaded by the application itself."},
        {"STR_UPDATES_BY_HAND",
         "This copy of %@ (%@) was not installed by the system's package manager: update it "
         "the way it was put there. Nothing is downloaded by the application itself."},
        {"STR_UPDATES_FROM_PACKAGE_MANAGER",
         "Updates of %@ come from the system's package manager. Install newer versions "
         "there; the application itself downloads nothing."},

        // Result codes of a refused change.
        {"STR_SERVER_BUSY", "The server is busy"},
        {"STR_TRY_LATER", "Try again in a moment."},
        {"STR_FAILED_CHANGE_PATH", "The storage folder could not be changed"},
        {"STR_CHECK_PATH", "Check that the path is a folder you may write to."},
        {"STR_SETTINGS_NOT_SAVED", "The settings could not be saved"},
        {"STR_CONFIG_FILE_CORRUPTED",
         "The settings file in the application folder cannot be written or is damaged."},
        {"STR_FILESYSTEM_ERROR", "The file system reported an error"},
        {"STR_NOT_FREE_SPACE_TO_GET_FILE", "There is not enough free space"},
        {"STR_CHECK_FREE_SPACE", "Free some space on the disk and try again."},
        {"STR_CANT_CHANGE_MAIN_FOLDER", "The storage folder cannot move there"},
        {"STR_NOT_FREE_SPACE_TO_RELOCATE_DATA",
         "The stored files could not be copied there: probably not enough free space, or an "
         "entry that cannot be copied (the log names it)."},
        {"STR_UNABLE_USE_NON_EMPTY_FOLDER", "That folder is not empty"},
        {"STR_CHOOSE_EMPTY_FOLDER", "Choose an empty folder or a new name."},
        {"STR_CANT_RELOCATE_STORAGE_DURING_SYNC",
         "The storage folder cannot move while a device syncs"},
        {"STR_RETRY_AFTER_IT_FINISHED", "Try again once the sync has finished."},
        {"STR_ACCESS_DENIED", "Access was denied"},
        {"STR_CLOSE_ALL_OPENED_FILES_AND_REPEAT", "Close the files that are open and repeat."},
        {"STR_CANT_RELOCATE_STORAGE_INSIDE_PREVIOUS_STORAGE",
         "The storage folder cannot move inside itself"},
        {"STR_CHOOSE_ANOTHER_ONE", "Choose another folder."},
        {"STR_STORAGE_NOT_MOVED", "Not moved to %@; the storage stays in %@."},
        {"STR_SERVER_NAME_TOO_LONG", "The server name is too long"},
        {"STR_SERVER_NAME_TOO_LONG_INFO",
         "A server name holds at most %@ bytes of UTF-8; this one has %@."},

        // Preferences.
        {"STR_GENERAL", "General"},
        {"STR_STORAGE", "Storage"},
        {"STR_SERVER_NAME", "Server name"},
        {"STR_SHOW_DESKTOP_NOTIFICATION", "Show desktop notifications"},
        {"STR_START_ON_SYSTEM_STARTUP", "Start %@ when I log in"},
        {"STR_AUTO_CHECK_UPDATES", "Updates come with the system's packages"},
        {"STR_SYNC_FOLDER", "Storage folder"},
        {"STR_BROWSE", "Browse"},
        {"STR_MOVE_STORAGE", "Move Storage Here"},
        {"STR_MOVE_STORAGE_HINT",
         "Type or choose a folder, then press Move Storage Here (or Enter): the whole storage "
         "is copied there, and the old folder is removed once the copy is safe."},
        {"STR_STORAGE_MOVING", "Moving the storage to %@\u2026"},
        {"STR_STORAGE_MOVED", "Moved: the storage is now in %@."},
        {"STR_STORAGE_MOVE_NOT_CONFIRMED", "The storage folder was not moved"},
        {"STR_STORAGE_MOVE_NOT_CONFIRMED_INFO",
         "%@ was typed but not confirmed with Move Storage Here; the storage stays in %@."},
        {"STR_WEB_LOGIN", "Web login"},
        {"STR_GENERATED_LOGIN",
         "%@ / %@ (made for this installation; change it on the web site's PIN page)"},
    };
    // Returned by reference, so a lookup never copies the table.
    return kTexts;
}

}  // namespace

std::string CEnglishLocalizer::Text(const std::string& key) const {
    const auto& table = Table();
    // A logarithmic search over the sorted keys; keys must match exactly, case included.
    const auto found = table.find(key);
    // A missing key yields an empty string, not the key itself, so the caller gets the same result
    // for an unknown key and an empty text.
    return found == table.end() ? std::string() : found->second;
}

}  // namespace platform
