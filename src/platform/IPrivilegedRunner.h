#pragma once
// Running a system tool with administrator rights. Removing the previous
// version touches system folders and its service; the application itself
// usually runs as a desktop user.

#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace platform {

// One thread at a time.
class IPrivilegedRunner {
public:
    virtual ~IPrivilegedRunner() = default;

    // Runs argv[0] (an absolute path) with exactly `argv` as its arguments
    // and administrator rights, and waits for it. The user may be asked to
    // authenticate for every call, so callers make as few as they can.
    virtual ChildResult Run(const std::vector<std::string>& argv) = 0;

    // True when the process already has the rights, so a call asks nobody.
    virtual bool RunsDirectly() const = 0;
};

}  // namespace platform
