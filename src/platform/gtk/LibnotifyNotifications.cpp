#include "platform/gtk/LibnotifyNotifications.h"

#include <libnotify/notify.h>

#include "foundation/CVRLog.h"

namespace platform {

// One shown notification. Owned by m_shown until the service closes it or
// Remove takes it away.
struct CLibnotifyNotifications::Shown {
    CLibnotifyNotifications* owner;
    NotificationId id;
    std::string device;
    NotifyNotification* notification;
};

CLibnotifyNotifications::CLibnotifyNotifications(std::string iconPath)
    : m_iconPath(std::move(iconPath)) {}

CLibnotifyNotifications::~CLibnotifyNotifications() {
    for (auto& [id, shown] : m_shown) {
        g_signal_handlers_disconnect_by_data(shown->notification, shown);
        g_object_unref(shown->notification);
        delete shown;
    }
}

namespace {

// Whether the notification service reads bodies as markup (the
// "body-markup" capability). Asked at each notification: the service may
// be replaced while the application runs, and notifications are few.
bool ServiceReadsBodyMarkup() {
    GList* capabilities = notify_get_server_caps();
    bool markup = false;
    for (GList* item = capabilities; item != nullptr; item = item->next) {
        if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) {
            markup = true;
        }
    }
    g_list_free_full(capabilities, g_free);
    return markup;
}

// The body as the service shows it: names are text (a device called
// "R&D <Phone>" must not be read as a tag or an entity), so a service that
// reads markup gets it escaped; others get it as it is.
std::string BodyForService(const std::string& body) {
    if (!ServiceReadsBodyMarkup()) {
        return body;
    }
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string text = escaped;
    g_free(escaped);
    return text;
}

}  // namespace

NotificationId CLibnotifyNotifications::Deliver(const Notification& notification) {
    const std::string body = BodyForService(notification.body);
    NotifyNotification* shownNotification = notify_notification_new(
        notification.title.c_str(), body.c_str(),
        m_iconPath.empty() ? nullptr : m_iconPath.c_str());
    const NotificationId id = m_nextId++;
    Shown* shown = new Shown{this, id, notification.device, shownNotification};
    // "default" is the action a click on the notification's body invokes.
    notify_notification_add_action(shownNotification, "default", "Open", &OnAction, shown,
                                   nullptr);
    notify_notification_set_hint(shownNotification, "sound-name",
                                 g_variant_new_string("message-new-instant"));
    g_signal_connect(shownNotification, "closed", G_CALLBACK(&OnClosed), shown);
    GError* error = nullptr;
    if (!notify_notification_show(shownNotification, &error)) {
        CVRLog::LogData(std::string("Shell: the notification could not be shown: ") +
                        (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        g_signal_handlers_disconnect_by_data(shownNotification, shown);
        g_object_unref(shownNotification);
        delete shown;
        return 0;
    }
    m_shown.emplace(id, shown);
    return id;
}

void CLibnotifyNotifications::OnAction(NotifyNotification*, char*, gpointer data) {
    Shown* shown = static_cast<Shown*>(data);
    if (shown->owner->m_click) {
        // Copies: the handler may remove the notification.
        const NotificationId id = shown->id;
        const std::string device = shown->device;
        shown->owner->m_click(id, device);
    }
}

void CLibnotifyNotifications::OnClosed(NotifyNotification* notification, gpointer data) {
    Shown* shown = static_cast<Shown*>(data);
    CLibnotifyNotifications* owner = shown->owner;
    const auto found = owner->m_shown.find(shown->id);
    if (found == owner->m_shown.end()) {
        return;
    }
    owner->m_shown.erase(found);
    g_signal_handlers_disconnect_by_data(notification, shown);
    g_object_unref(notification);
    delete shown;
}

void CLibnotifyNotifications::Remove(NotificationId id) {
    const auto found = m_shown.find(id);
    if (found == m_shown.end()) {
        return;
    }
    Shown* shown = found->second;
    m_shown.erase(found);
    g_signal_handlers_disconnect_by_data(shown->notification, shown);
    (void)notify_notification_close(shown->notification, nullptr);
    // Remove may run inside libnotify's own action callback of this
    // notification; the last reference is dropped once that has returned.
    g_idle_add(
        [](gpointer notification) -> gboolean {
            g_object_unref(notification);
            return G_SOURCE_REMOVE;
        },
        shown->notification);
    delete shown;
}

}  // namespace platform
