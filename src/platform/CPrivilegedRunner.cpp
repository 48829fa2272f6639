#include "platform/CPrivilegedRunner.h"

#include <unistd.h>

namespace platform {

CPrivilegedRunner::CPrivilegedRunner() : CPrivilegedRunner("/usr/bin/pkexec", ::geteuid() == 0) {}

CPrivilegedRunner::CPrivilegedRunner(std::string elevator, bool direct)
    : m_elevator(std::move(elevator)), m_direct(direct) {}

ChildResult CPrivilegedRunner::Run(const std::vector<std::string>& argv) {
    if (m_direct) {
        return RunChild(argv);
    }
    // pkexec takes the program and its arguments as they are: no shell, and
    // it waits for the program and passes on its exit status.
    std::vector<std::string> elevated;
    elevated.reserve(argv.size() + 1);
    elevated.push_back(m_elevator);
    elevated.insert(elevated.end(), argv.begin(), argv.end());
    return RunChild(elevated);
}

}  // namespace platform
