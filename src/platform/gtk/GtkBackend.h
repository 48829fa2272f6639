#pragma once
// The shell's services on a Linux desktop: GTK 3 for dialogs and windows,
// the status icon through libayatana-appindicator3, notifications through
// libnotify, an XDG autostart entry for launch at login, GTK's bookmarks
// for favourites and a key file for the user defaults.

#include <memory>

#include "platform/EnglishLocalizer.h"
#include "platform/FolderInstanceLock.h"
#include "platform/GtkBookmarks.h"
#include "platform/KeyFileUserDefaults.h"
#include "platform/PlatformServices.h"
#include "platform/SyslogSystemLog.h"
#include "platform/gtk/AppIndicatorStatusItem.h"
#include "platform/gtk/GtkDialogs.h"
#include "platform/gtk/GtkLoginItems.h"
#include "platform/gtk/GtkMainQueue.h"
#include "platform/gtk/GtkWindows.h"
#include "platform/gtk/LibnotifyNotifications.h"

namespace platform {

// Owns every service; made and used on the main thread (Post and Quit of
// its queue are thread-safe).
class CGtkBackend {
public:
    // Opens the display; nullptr when it cannot (the caller runs headless).
    static std::unique_ptr<CGtkBackend> Create(int& argc, char**& argv);

    CGtkBackend(const CGtkBackend&) = delete;
    CGtkBackend& operator=(const CGtkBackend&) = delete;
    ~CGtkBackend();

    const PlatformServices& Services() const { return m_services; }

    // Where the icons and animation frames lie: "images" beside "www".
    static std::string ImageFolder();

private:
    CGtkBackend();

    CGtkMainQueue m_queue;
    CEnglishLocalizer m_localizer;
    CSyslogSystemLog m_systemLog;
    CKeyFileUserDefaults m_userDefaults;
    CFolderInstanceLock m_instanceLock;
    CGtkBookmarks m_favorites;
    CGtkLoginItems m_loginItems;
    CGtkAlerts m_alerts;
    CGtkOpenPanel m_openPanel;
    CGtkUpdater m_updater;
    CGtkWorkspace m_workspace;
    CGtkWindows m_windows;
    CAppIndicatorStatusItem m_statusItem;
    CLibnotifyNotifications m_notifications;
    PlatformServices m_services;
};

}  // namespace platform
