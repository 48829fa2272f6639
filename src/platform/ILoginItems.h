#pragma once
// Whether the application starts when the user logs in.

#include <functional>

namespace platform {

// Main thread only.
class ILoginItems {
public:
    virtual ~ILoginItems() = default;
    virtual bool IsEnabled() = 0;
    // Nothing when already so. False when the change could not be stored.
    virtual bool SetEnabled(bool enabled) = 0;
    // Called on the main thread when the setting changes outside the
    // application; an empty function stops the watch.
    virtual void SetChangeObserver(std::function<void()> observer) = 0;
};

}  // namespace platform
