// The previous version as it is on this machine.

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "app/OldVortanTools.h"
#include "foundation/AppPaths.h"
#include "platform/CPrivilegedRunner.h"
#include "platform/CSystemdServiceLookup.h"

namespace {

// $HOME when it is an absolute path, else the password database's entry of
// the effective user; empty when neither names one.
std::string HomeFolder() {
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

}  // namespace

std::unique_ptr<IPreviousVersion> MakeOldVortanTools(SystemLogSink log) {
    OldVortanSetup setup;
    setup.homeFolder = HomeFolder();
    setup.applicationFolder = ApplicationFolder();
    setup.log = std::move(log);
    return std::make_unique<OldVortanTools>(std::move(setup),
                                            std::make_unique<platform::CSystemdServiceLookup>(),
                                            std::make_unique<platform::CPrivilegedRunner>());
}
