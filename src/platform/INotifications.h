#pragma once
// Desktop notifications with a click action.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using NotificationId = uint64_t;

// Plain value.
struct Notification {
    std::string title;
    std::string body;
    // The device whose upload it reports; handed back on a click.
    std::string device;
};

// Main thread only (the click handler is called on the main thread too).
class INotifications {
public:
    virtual ~INotifications() = default;

    using ClickHandler = std::function<void(NotificationId id, const std::string& device)>;
    // Replaces the receiver of clicks; an empty handler drops them.
    virtual void SetClickHandler(ClickHandler handler) = 0;

    // Shows `notification`; its id, or 0 when it could not be shown (the
    // backend says why in its own log).
    virtual NotificationId Deliver(const Notification& notification) = 0;
    // Takes a shown notification away; unknown ids are ignored.
    virtual void Remove(NotificationId id) = 0;
};

}  // namespace platform
