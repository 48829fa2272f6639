#pragma once
// Launch at login as desktops start programs at login: an autostart entry
// "<config>/autostart/vortan-sync.desktop" that runs this executable.

#include <functional>
#include <string>

#include "platform/ILoginItems.h"

namespace platform {

// Main thread only. The change observer is called from
// NotifyIfChanged, which the backend calls when the autostart folder
// changes (the desktop backend watches it).
class CXdgAutostart final : public ILoginItems {
public:
    // `entryFile` empty: the default place; `program` empty: the running
    // executable.
    explicit CXdgAutostart(std::string entryFile = std::string(),
                           std::string program = std::string());

    // True when the entry exists, starts `program` and is not disabled
    // ("Hidden=true" or "X-GNOME-Autostart-enabled=false").
    bool IsEnabled() override;
    bool SetEnabled(bool enabled) override;
    void SetChangeObserver(std::function<void()> observer) override;

    // Calls the observer when IsEnabled differs from what it last reported.
    void NotifyIfChanged();

    const std::string& EntryFile() const { return m_entryFile; }

    // The Exec value that starts `program`: the path quoted, '"', '`', '$'
    // and '\' escaped as the desktop entry rules ask (exposed for tests).
    static std::string ExecValue(const std::string& program);

private:
    // Set at construction.
    const std::string m_entryFile;
    const std::string m_program;

    std::function<void()> m_observer;
    bool m_lastState = false;
};

}  // namespace platform
