#pragma once
// Administrator rights on Linux: nothing to do when the process is root,
// else pkexec, which asks the desktop's authentication agent (or the
// terminal) for an administrator's password and runs one program.

#include <string>
#include <vector>

#include "platform/IPrivilegedRunner.h"

namespace platform {

// Immutable; one call at a time (see RunChild).
class CPrivilegedRunner final : public IPrivilegedRunner {
public:
    // This machine: direct when the effective user is root, else through
    // "/usr/bin/pkexec".
    CPrivilegedRunner();
    // `elevator` is the program that runs the command with the rights (it
    // gets the command's argument list as its own arguments); `direct`
    // skips it. Tests give a harmless stand-in.
    CPrivilegedRunner(std::string elevator, bool direct);

    ChildResult Run(const std::vector<std::string>& argv) override;
    bool RunsDirectly() const override { return m_direct; }

private:
    const std::string m_elevator;
    const bool m_direct;
};

}  // namespace platform
