#include "app/SendCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <climits>

#include "app/ConsoleOutput.h"
#include "app/ServerEventLogger.h"
#include "app/ServiceLibWrapper.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"

namespace {

std::string WorkingFolder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// `path` made absolute against `base` and cleaned of "." and ".." (as
// written: links are left for the server to follow).
std::string AbsolutePath(const std::string& path, const std::string& base) {
    boost::filesystem::path full(path);
    if (!full.is_absolute()) {
        full = boost::filesystem::path(base) / full;
    }
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
        text.erase(text.size() - 2);
    }
    return text;
}

}  // namespace

int RunSendCommand(const SendOptions& options, platform::IAlerts& alerts,
                   const platform::ILocalizer& localizer, platform::ISystemLog& systemLog) {
    const std::string base = WorkingFolder();
    std::vector<std::string> paths;
    for (const std::string& given : options.paths) {
        if (base.empty() && given[0] != '/') {
            WriteConsoleError("vortan-sync send: the working folder cannot be read");
            return 1;
        }
        const std::string path = AbsolutePath(given, base);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            // One missing item would make the server drop the whole task.
            WriteConsoleError("vortan-sync send: no such file or folder: " + given +
                              "; nothing was queued");
            return 1;
        }
        paths.push_back(path);
    }

    struct stat folderInfo {};
    if (::stat(ApplicationFolder().c_str(), &folderInfo) != 0) {
        WriteConsoleError("vortan-sync send: no application folder at " + ApplicationFolder() +
                          "; start the server first");
        return 1;
    }
    CVRLog::SetLogFileName(GenerateLocalFileFullName("VOZorerAvodAra.log"));
    const std::string settingsFile = GenerateLocalFileFullName("config.cfg");
    (void)CVRSettings::Initialize(utf8_to_utf16(settingsFile));
    const std::string unreadable = CVRSettings::UnreadableReason();
    if (!unreadable.empty()) {
        // Its devices are unknown, and no device of it can be named.
        WriteConsoleError("vortan-sync send: the settings file " + settingsFile +
                          " cannot be read: " + unreadable + "; nothing was queued");
        return 1;
    }

    CServerEventLogger unusedReceiver;
    ServiceLibWrapper bridge(unusedReceiver, alerts, localizer, systemLog, AppOptions{});
    const std::vector<DeviceStructure> registered = bridge.Devices();
    std::vector<DeviceStructure> targets;
    for (const std::string& mac : options.macs) {
        bool known = false;
        for (const DeviceStructure& device : registered) {
            if (device.mac() == mac) {
                known = true;
                if (std::find(targets.begin(), targets.end(), device) == targets.end()) {
                    targets.push_back(device);
                }
                break;
            }
        }
        if (!known) {
            WriteConsoleError("vortan-sync send: device " + mac + " is not known");
        }
    }
    if (targets.empty()) {
        WriteConsoleError("vortan-sync send: no known device to send to; nothing was queued");
        return 1;
    }
    if (!bridge.SendFiles(paths, targets)) {
        return 1;
    }
    std::string names;
    for (const DeviceStructure& device : targets) {
        names += (names.empty() ? "" : ", ") + device.name();
    }
    WriteConsoleLine("Queued " + std::to_string(paths.size()) + " item(s) for " + names);
    return 0;
}
