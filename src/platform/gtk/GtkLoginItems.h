#pragma once
// Launch at login on the desktop: the XDG autostart entry, watched while
// someone observes it so that a change made elsewhere (the desktop's own
// settings, a removed file) reaches the preferences window.

#include <glib.h>

#include "platform/XdgAutostart.h"

namespace platform {

// Main thread only.
class CGtkLoginItems final : public ILoginItems {
public:
    // How often the entry is looked at while observed.
    static constexpr guint kWatchIntervalMs = 1000;

    // `environment`: what the program needs to find this installation
    // (see CXdgAutostart).
    explicit CGtkLoginItems(std::vector<std::string> environment)
        : m_autostart(std::string(), std::string(), std::move(environment)) {}
    CGtkLoginItems(const CGtkLoginItems&) = delete;
    CGtkLoginItems& operator=(const CGtkLoginItems&) = delete;
    ~CGtkLoginItems() override;

    bool IsEnabled() override { return m_autostart.IsEnabled(); }
    bool SetEnabled(bool enabled) override { return m_autostart.SetEnabled(enabled); }
    void SetChangeObserver(std::function<void()> observer) override;

private:
    CXdgAutostart m_autostart;
    guint m_watch = 0;
};

}  // namespace platform
