#pragma once
// What the shell tells the user about a result code or a send that did not
// fully succeed: the keys and texts, apart from how they are shown.

#include <string>
#include <vector>

#include "platform/IAlerts.h"
#include "platform/ILocalizer.h"

// The localisation keys of a refused change: message and informative text
// (empty: none). Code 0 gives two empty keys.
struct ErrorMessageKeys {
    const char* message;
    const char* informative;
};
ErrorMessageKeys ErrorKeysForCode(int code);

// The warning alert of a non-zero code (see ErrorKeysForCode).
platform::Alert ErrorAlertForCode(int code, const platform::ILocalizer& localizer);

// The summary of a push to `device` that failed for `failed` of `total`
// items; `codes` are the distinct result codes in order of first occurrence.
platform::Alert PendingFailureAlert(const std::vector<int>& codes, const std::string& device,
                                    int total, int failed, const platform::ILocalizer& localizer,
                                    const std::string& appName);

// The alert of a server message: `key` localised with "%@" filled by `args`.
// A message without a key (a device refused a task for a reason of its own)
// reads "Failed: <device>", the device being the last non-empty argument.
platform::Alert ServerMessageAlert(const std::string& key, const std::vector<std::string>& args,
                                   const platform::ILocalizer& localizer,
                                   const std::string& appName);
