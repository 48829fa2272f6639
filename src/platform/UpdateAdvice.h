#pragma once
// What "Check for Updates" says: how this copy of the application is
// updated, from where its executable lives. A copy the system's packages
// put under /usr is updated by the package manager; one built in a clone
// of the source (its "build/bin" beside "scripts/run" and ".git") is
// updated there; any other was put in place by hand.

#include <string>

#include "platform/ILocalizer.h"

namespace platform {

// The text for `executable` (an absolute path; empty when unknown, which
// counts as a copy put in place by hand). Reads the file system only to
// recognise a clone.
std::string UpdateAdvice(const std::string& executable, const std::string& appName,
                         const ILocalizer& localizer);

}  // namespace platform
