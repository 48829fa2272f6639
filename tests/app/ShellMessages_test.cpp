// The alert of each result code a refused change can bring.

#include <gtest/gtest.h>

#include "app/ShellMessages.h"
#include "app/TextFormat.h"
#include "app/fake/FakePlatform.h"

namespace {

// The expected texts are the string keys themselves, so this test relies on the fake localizer
// giving back each key as its text.
TEST(ErrorAlertForCode, EachCodeHasItsKeysAndAnyOtherIsPlainFailure) {
    struct Case {
        int code;
        const char* message;
        const char* informative;
    };
    // Codes without keys of their own (1004, 1005, 1010, 1011, and the negative -3) all expect
    // "STR_FAILED" with an empty informative text; 1003 has its own message but also no
    // informative text.
    const Case kCases[] = {
        {101, "STR_SERVER_BUSY", "STR_TRY_LATER"},
        {1001, "STR_FAILED_CHANGE_PATH", "STR_CHECK_PATH"},
        {1002, "STR_SETTINGS_NOT_SAVED", "STR_CONFIG_FILE_CORRUPTED"},
        {1003, "STR_FILESYSTEM_ERROR", ""},
        {1006, "STR_NOT_FREE_SPACE_TO_GET_FILE", "STR_CHECK_FREE_SPACE"},
        {1007, "STR_CANT_CHANGE_MAIN_FOLDER", "STR_NOT_FREE_SPACE_TO_RELOCATE_DATA"},
        {1008, "STR_UNABLE_USE_NON_EMPTY_FOLDER", "STR_CHOOSE_EMPTY_FOLDER"},
        {1009, "STR_CANT_RELOCATE_STORAGE_DURING_SYNC", "STR_RETRY_AFTER_IT_FINISHED"},
        {1012, "STR_ACCESS_DENIED", "STR_CLOSE_ALL_OPENED_FILES_AND_REPEAT"},
        {1013, "STR_CANT_RELOCATE_STORAGE_INSIDE_PREVIOUS_STORAGE", "STR_CHOOSE_ANOTHER_ONE"},
        {1004, "STR_FAILED", ""},
        {1005, "STR_FAILED", ""},
        {1010, "STR_FAILED", ""},
        {1011, "STR_FAILED", ""},
        {-3, "STR_FAILED", ""},
    };
    fake::CFakeLocalizer localizer;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        const platform::Alert alert = ErrorAlertForCode(c.code, localizer);
        // Every code, listed or not, gives a warning-style alert.
        EXPECT_EQ(platform::AlertStyle::Warning, alert.style);
        EXPECT_EQ(c.message, alert.message);
        EXPECT_EQ(c.informative, alert.informative);
    }
}

TEST(FillPlaceholders, FillsLeftToRightWithoutRescanningArguments) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* filled;
    };
    // In "%@ %@" with {"%@", "b"}, the first argument is inserted but not scanned again, so its
    // "%@" stays literal and "b" fills the second place. In "100%@%", the lone "%" is kept, giving
    // "1005%". Places without arguments stay as written.
    const Case kCases[] = {
        {"", {}, ""},
        {"no places", {"x"}, "no places"},
        {"%@", {"a"}, "a"},
        {"%@%@", {"a", "b"}, "ab"},
        {"%@ %@", {"%@", "b"}, "%@ b"},
        {"100%@%", {"5"}, "1005%"},
        {"%@ and %@", {}, "%@ and %@"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.filled, FillPlaceholders(c.format, c.args));
    }
}

}  // namespace
