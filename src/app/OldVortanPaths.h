#pragma once
// Where the previous version kept its files on this machine. Every fixed
// path sits under a root prefix: empty on a real machine, a temporary
// folder in tests, so that nothing outside it is ever read or removed.

#include <string>

// The previous version's service, as the service manager names it.
inline constexpr char kOldVortanServiceUnit[] = "com.orvessa.VORTANTools.VRMSService.service";

// Immutable once made.
struct OldVortanPaths {
    std::string settingsFolder;  // "/etc/vortansync"
    std::string settingsFile;    // "config.cfg" in it
    std::string defaultStorage;  // the storage when the old settings name none
    std::string programFolder;   // "/opt/vortansync"
    std::string application;     // its desktop entry among the system's applications
    std::string unitFile;        // the service's unit file
    std::string desktopLink;     // the link on the user's desktop
};

// The paths under `rootPrefix` (absolute, without a trailing '/', or empty
// for the real machine); the desktop link is in `homeFolder`'s "Desktop".
OldVortanPaths OldVortanPathsUnder(const std::string& rootPrefix, const std::string& homeFolder);
