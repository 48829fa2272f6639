/*
 * Builds the previous version's fixed paths by plain concatenation. Every path except the desktop
 * link gets rootPrefix in front, so an empty prefix gives the real absolute paths.
 */
#include "app/OldVortanPaths.h"

OldVortanPaths OldVortanPathsUnder(const std::string& rootPrefix, const std::string& homeFolder) {
    OldVortanPaths paths;
    paths.settingsFolder = rootPrefix + "/etc/vortansync";
    paths.settingsFile = paths.settingsFolder + "/config.cfg";
    paths.defaultStorage = rootPrefix + "/media/VORTANSyncStorage";
    paths.programFolder = rootPrefix + "/opt/vortansync";
    paths.application = rootPrefix + "/usr/share/applications/VORTAN Sync.desktop";
    paths.unitFile = rootPrefix + "/etc/systemd/system/com.orvessa.VORTANTools.Sync.service";
    paths.desktopLink = homeFolder + "/Desktop/VORTAN Sync.desktop";
    return paths;
}
