#pragma once
// The "check for updates" action. Updates come from the system's package
// manager: the updater tells the user so and never downloads code.

namespace platform {

// Main thread only.
class IUpdater {
public:
    virtual ~IUpdater() = default;
    virtual void CheckForUpdates() = 0;
};

}  // namespace platform
