#pragma once
// Service look-up through systemd: `systemctl show -p LoadState --value`.

#include <string>

#include "platform/IServiceLookup.h"

namespace platform {

// The systemctl program of this machine: "/usr/bin/systemctl", or
// "/bin/systemctl" when only that one exists.
std::string SystemctlPath();

// Asks systemctl for the unit's load state; "loaded" means registered.
// A machine without systemd (no systemctl, or one that cannot reach the
// manager and fails) has nothing registered. Immutable; one call at a time
// (see RunChild).
class CSystemdServiceLookup final : public IServiceLookup {
public:
    // `systemctl` is the program to run (tests give a stand-in).
    explicit CSystemdServiceLookup(std::string systemctl = SystemctlPath());

    bool IsRegistered(const std::string& unit) override;

private:
    const std::string m_systemctl;
};

}  // namespace platform
