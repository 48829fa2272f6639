/*
 * Answers whether a systemd unit is registered by running systemctl with a fixed argument list, no
 * shell, and reading its one-line LoadState value.
 */
#include "platform/CSystemdServiceLookup.h"

#include <unistd.h>

#include "platform/ChildProcess.h"

namespace platform {

std::string SystemctlPath() {
    static const char kMerged[] = "/usr/bin/systemctl";
    // Only the merged /usr location is checked for execute permission; the /bin path is returned
    // unchecked, and a missing program shows up as a failed start in RunChild.
    if (::access(kMerged, X_OK) == 0) {
        return kMerged;
    }
    return "/bin/systemctl";
}

CSystemdServiceLookup::CSystemdServiceLookup(std::string systemctl)
    : m_systemctl(std::move(systemctl)) {}

bool CSystemdServiceLookup::IsRegistered(const std::string& unit) {
    std::string state;
    const ChildResult result =
        RunChild({m_systemctl, "show", "-p", "LoadState", "--value", unit}, &state, 256);
    if (!result.Succeeded()) {
        return false;
    }
    // Strips the trailing newline systemctl prints, so "loaded\n" compares equal.
    while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) {
        state.pop_back();
    }
    return state == "loaded";
}

}  // namespace platform
