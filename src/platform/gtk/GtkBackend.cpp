#include "platform/gtk/GtkBackend.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "foundation/AppPaths.h"

namespace platform {

std::string CGtkBackend::ImageFolder() {
    return GenerateWebFullName("images");
}

std::unique_ptr<CGtkBackend> CGtkBackend::Create(int& argc, char**& argv) {
    if (!gtk_init_check(&argc, &argv)) {
        return nullptr;
    }
    // Without the notification service notifications fail one by one and
    // say why; the rest of the shell works on.
    (void)notify_init("VORTAN Sync");
    return std::unique_ptr<CGtkBackend>(new CGtkBackend());
}

namespace {

// A login starts the executable with the session's environment, which
// knows nothing of an application folder this run was given.
std::vector<std::string> LoginEnvironment() {
    const std::string assignment = ApplicationFolderAssignment();
    return assignment.empty() ? std::vector<std::string>() : std::vector<std::string>{assignment};
}

}  // namespace

CGtkBackend::CGtkBackend()
    : m_systemLog(false),
      m_loginItems(LoginEnvironment()),
      m_updater(m_alerts, m_localizer),
      m_statusItem(ImageFolder()),
      m_notifications(ImageFolder() + "/icon_running.png") {
    g_set_application_name("VORTAN Sync");
    gtk_window_set_default_icon_from_file((ImageFolder() + "/icon_running.png").c_str(), nullptr);
    m_services.queue = &m_queue;
    m_services.statusItem = &m_statusItem;
    m_services.alerts = &m_alerts;
    m_services.openPanel = &m_openPanel;
    m_services.notifications = &m_notifications;
    m_services.workspace = &m_workspace;
    m_services.loginItems = &m_loginItems;
    m_services.favorites = &m_favorites;
    m_services.userDefaults = &m_userDefaults;
    m_services.instanceLock = &m_instanceLock;
    m_services.systemLog = &m_systemLog;
    m_services.updater = &m_updater;
    m_services.localizer = &m_localizer;
    m_services.windows = &m_windows;
}

CGtkBackend::~CGtkBackend() {
    notify_uninit();
}

}  // namespace platform
