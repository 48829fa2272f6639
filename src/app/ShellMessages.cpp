/*
 * Turns server result codes and server events into localised warning alerts. ErrorKeysForCode maps
 * a code to a message key and an informative key, and ErrorAlertForCode localises them, skipping
 * the informative text when its key is empty. PendingFailureAlert and ServerMessageAlert build
 * alerts titled with the application name, filling "%@" placeholders through FillPlaceholders. No
 * function keeps state: each result depends only on the arguments and the localizer.
 */
#include "app/ShellMessages.h"

#include "app/TextFormat.h"
#include "foundation/ResultCodes.h"

// Any code not listed falls back to the general "STR_FAILED" key with no informative text. Code 0
// gives two empty keys, so callers such as ShowErrorDialog only build an alert for non-zero codes.
ErrorMessageKeys ErrorKeysForCode(int code) {
    switch (code) {
        case result::kOk:
            return {"", ""};
        case result::kServerBusy:
            return {"STR_SERVER_BUSY", "STR_TRY_LATER"};
        case result::kChangePathFailed:
            return {"STR_FAILED_CHANGE_PATH", "STR_CHECK_PATH"};
        case result::kSettingsNotSaved:
            return {"STR_SETTINGS_NOT_SAVED", "STR_CONFIG_FILE_CORRUPTED"};
        case result::kFilesystemError:
            return {"STR_FILESYSTEM_ERROR", ""};
        case result::kNotEnoughSpace:
            return {"STR_NOT_FREE_SPACE_TO_GET_FILE", "STR_CHECK_FREE_SPACE"};
        case result::kRelocateNoSpace:
            return {"STR_CANT_CHANGE_MAIN_FOLDER", "STR_NOT_FREE_SPACE_TO_RELOCATE_DATA"};
        case result::kFolderNotEmpty:
            return {"STR_UNABLE_USE_NON_EMPTY_FOLDER", "STR_CHOOSE_EMPTY_FOLDER"};
        case result::kRelocateWhileSyncing:
            return {"STR_CANT_RELOCATE_STORAGE_DURING_SYNC", "STR_RETRY_AFTER_IT_FINISHED"};
        case result::kAccessDenied:
            return {"STR_ACCESS_DENIED", "STR_CLOSE_ALL_OPENED_FILES_AND_REPEAT"};
        case result::kRelocateInsideStorage:
            return {"STR_CANT_RELOCATE_STORAGE_INSIDE_PREVIOUS_STORAGE", "STR_CHOOSE_ANOTHER_ONE"};
        default:
            return {"STR_FAILED", ""};
    }
}

platform::Alert ErrorAlertForCode(int code, const platform::ILocalizer& localizer) {
    const ErrorMessageKeys keys = ErrorKeysForCode(code);
    platform::Alert alert;
    alert.style = platform::AlertStyle::Warning;
    alert.message = localizer.Text(keys.message);
    // Every informative key is a string literal and never null, so checking its first character is
    // enough to tell an empty key.
    if (keys.informative[0] != '\0') {
        alert.informative = localizer.Text(keys.informative);
    }
    return alert;
}

platform::Alert PendingFailureAlert(const std::vector<int>& codes, const std::string& device,
                                    int total, int failed, const platform::ILocalizer& localizer,
                                    const std::string& appName) {
    // Each summary row reads "label: value" and ends in a line break. For example, total 5 and
    // failed 2 give a success row of 3, a failed row of 2, then the device row.
    const std::string line = "%@: %@\n";
    platform::Alert alert;
    alert.windowTitle = appName;
    // The framework's default alert style, which is the warning one.
    alert.style = platform::AlertStyle::Warning;
    alert.message =
        FillPlaceholders(line, {localizer.Text("STR_SUCCESS"), std::to_string(total - failed)}) +
        FillPlaceholders(line, {localizer.Text("STR_FAILED"), std::to_string(failed)}) +
        FillPlaceholders(line, {localizer.Text("STR_DEVICE"), device});
    // Each code adds one informative row, so the caller must pass distinct codes to avoid repeated
    // rows. Any code other than the three named ones reads as an unexpected error.
    for (int code : codes) {
        const char* reason = code == result::kNotEnoughSpace    ? "STR_NOT_FREE_SPACE"
                             : code == result::kUnsupportedFile  ? "STR_UNSUPPORTED_FILES"
                             : code == result::kConnectionError  ? "STR_CONNECTION_LOST"
                                                                 : "STR_UNEXPECTED_ERROR";
        alert.informative +=
            FillPlaceholders(line, {localizer.Text("STR_ERROR"), localizer.Text(reason)});
    }
    return alert;
}

platform::Alert ServerMessageAlert(const std::string& key, const std::vector<std::string>& args,
                                   const platform::ILocalizer& localizer,
                                   const std::string& appName) {
    platform::Alert alert;
    alert.windowTitle = appName;
    alert.style = platform::AlertStyle::Warning;
    // With no key, the last non-empty argument is taken as the device. For example, args {"",
    // "Phone", ""} name "Phone", while all-empty args leave the device blank after the localised
    // failure label.
    if (key.empty()) {
        std::string device;
        for (const std::string& arg : args) {
            if (!arg.empty()) {
                device = arg;
            }
        }
        alert.message = FillPlaceholders("%@: %@", {localizer.Text("STR_FAILED"), device});
    } else {
        alert.message = FillPlaceholders(localizer.Text(key), args);
    }
    return alert;
}
