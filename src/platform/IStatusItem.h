#pragma once
// The status icon and its menu: the user's one way into the application
// while it runs. The desktop shows it through the status notifier
// (appindicator); headless there is none to see.

#include <array>
#include <string>

namespace platform {

// The menu's items, in the order the menu shows them.
enum class MenuItem {
    OpenSyncFolder,
    StopStartServer,
    GetPin,
    ManageDevices,
    Preferences,
    SendToDevice,
    CheckForUpdates,
    Quit,
};

constexpr std::array<MenuItem, 8> kMenuItems = {
    MenuItem::OpenSyncFolder, MenuItem::StopStartServer, MenuItem::GetPin,
    MenuItem::ManageDevices,  MenuItem::Preferences,     MenuItem::SendToDevice,
    MenuItem::CheckForUpdates, MenuItem::Quit,
};

// Receives the user's choice of a menu item, on the main thread.
class IMenuHandler {
public:
    virtual void OnMenuItem(MenuItem item) = 0;

protected:
    ~IMenuHandler() = default;
};

// Main thread only.
class IStatusItem {
public:
    virtual ~IStatusItem() = default;

    // Makes the icon and its menu; choices go to `handler`, which must
    // outlive the item. False when no status item can be made.
    virtual bool Create(IMenuHandler& handler) = 0;

    // Shows the image resource `imageName` ("icon_running", "animation01"...).
    virtual void SetIcon(const std::string& imageName) = 0;
    virtual void SetToolTip(const std::string& text) = 0;
    virtual void SetItemTitle(MenuItem item, const std::string& title) = 0;
    virtual void SetItemEnabled(MenuItem item, bool enabled) = 0;
};

}  // namespace platform
