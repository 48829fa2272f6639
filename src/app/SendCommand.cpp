#include "app/SendCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <algorithm>
#include <cctype>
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

// Letters compared without regard to case, as MACs are printed both ways
// ("ip link" in lower case, the companion applications in upper case).
bool SameMac(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) {
            return false;
        }
    }
    return true;
}

// The paired device `given` names: by its MAC, else by its name (exactly).
const DeviceStructure* FindDevice(const std::vector<DeviceStructure>& registered,
                                  const std::string& given) {
    for (const DeviceStructure& device : registered) {
        if (SameMac(device.mac(), given)) {
            return &device;
        }
    }
    for (const DeviceStructure& device : registered) {
        if (device.name() == given) {
            return &device;
        }
    }
    return nullptr;
}

void ListDevices(const std::vector<DeviceStructure>& registered) {
    if (registered.empty()) {
        WriteConsoleLine("No device is paired yet: pair a phone or tablet with the PIN first.");
        return;
    }
    WriteConsoleLine("Paired devices:");
    for (const DeviceStructure& device : registered) {
        WriteConsoleLine("  " + device.name() + " (MAC " + device.mac() + ")");
    }
    WriteConsoleLine("Send with: vortan-sync send --device NAME|MAC PATH...");
}

}  // namespace

int RunSendCommand(const SendOptions& options, platform::IAlerts& alerts,
                   const platform::ILocalizer& localizer, platform::ISystemLog& systemLog) {
    struct stat folderInfo {};
    if (::stat(ApplicationFolder().c_str(), &folderInfo) != 0) {
        // scripts/run picks a folder of the user's own when it cannot write
        // the default one, and names it with VORTAN_SYNC_HOME for the
        // server alone.
        WriteConsoleError("vortan-sync send: no application folder at " + ApplicationFolder() +
                          "; start the server first, or name the folder it runs on with "
                          "VORTAN_SYNC_HOME");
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
    if (options.devices.empty()) {
        ListDevices(registered);
        if (options.paths.empty()) {
            return 0;
        }
        WriteConsoleError("vortan-sync send: name a device with --device; nothing was queued");
        return 2;
    }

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

    std::vector<DeviceStructure> targets;
    for (const std::string& given : options.devices) {
        const DeviceStructure* device = FindDevice(registered, given);
        if (device == nullptr) {
            WriteConsoleError("vortan-sync send: device " + given +
                              " is not known (\"vortan-sync send\" alone lists the paired "
                              "devices)");
        } else if (std::find(targets.begin(), targets.end(), *device) == targets.end()) {
            targets.push_back(*device);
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
    // What happens next is the server's: it reads the task within a second
    // and pushes it only over the connections open at that moment.
    WriteConsoleLine("Queued " + std::to_string(paths.size()) + " item(s) for " + names + ".");
    WriteConsoleLine(
        "The running server sends them to each of these devices whose app is connected now, "
        "and reports the others as not connected (on its desktop or its standard error, and "
        "in its log); nothing is kept for a device to fetch later.");
    return 0;
}
