#pragma once
// Desktop notifications through libnotify (the freedesktop notification
// service on the session bus), with a click action.

#include <glib.h>

#include <map>
#include <string>

#include "platform/INotifications.h"

typedef struct _NotifyNotification NotifyNotification;

namespace platform {

// Main thread only. libnotify talks to the service synchronously, which is
// why the shell delivers notifications from the main loop only.
class CLibnotifyNotifications final : public INotifications {
public:
    // `iconPath`: the image shown with each notification (may be empty).
    explicit CLibnotifyNotifications(std::string iconPath);
    CLibnotifyNotifications(const CLibnotifyNotifications&) = delete;
    CLibnotifyNotifications& operator=(const CLibnotifyNotifications&) = delete;
    ~CLibnotifyNotifications() override;

    void SetClickHandler(ClickHandler handler) override { m_click = std::move(handler); }
    NotificationId Deliver(const Notification& notification) override;
    void Remove(NotificationId id) override;

private:
    struct Shown;
    static void OnAction(NotifyNotification* notification, char* action, gpointer data);
    static void OnClosed(NotifyNotification* notification, gpointer data);

    const std::string m_iconPath;
    ClickHandler m_click;
    std::map<NotificationId, Shown*> m_shown;
    NotificationId m_nextId = 1;
};

}  // namespace platform
