#pragma once
// Launch at login as desktops start programs at login: an autostart entry
// "<config>/autostart/vortan-sync.desktop" that runs this executable on the
// same installation (its environment names the application folder), with
// none of this run's options.

#include <functional>
#include <string>
#include <vector>

#include "platform/ILoginItems.h"

namespace platform {

// Main thread only. The change observer is called from
// NotifyIfChanged, which the backend calls when the autostart folder
// changes (the desktop backend watches it).
class CXdgAutostart final : public ILoginItems {
public:
    // `entryFile` empty: the default place; `program` empty: the running
    // executable. `environment` holds NAME=VALUE assignments the program
    // needs to find this installation; with any, the entry starts it
    // through env(1) with them.
    explicit CXdgAutostart(std::string entryFile = std::string(),
                           std::string program = std::string(),
                           std::vector<std::string> environment = {});

    // True when the entry exists, runs Command() and is not disabled
    // ("Hidden=true" or "X-GNOME-Autostart-enabled=false").
    bool IsEnabled() override;
    bool SetEnabled(bool enabled) override;
    void SetChangeObserver(std::function<void()> observer) override;

    // Calls the observer when IsEnabled differs from what it last reported.
    void NotifyIfChanged();

    const std::string& EntryFile() const { return m_entryFile; }
    // What the entry runs: "env", the assignments and the program, or the
    // program alone.
    std::vector<std::string> Command() const;

    // The Exec value, as it stands in the file, that runs `arguments` (the
    // program first): the desktop entry rules quote each argument,
    // escaping '"', '`', '$' and '\' with '\' and doubling '%'; then the
    // key-file rules escape '\' and line breaks (exposed for tests).
    static std::string ExecValue(const std::vector<std::string>& arguments);

private:
    // Set at construction.
    const std::string m_entryFile;
    const std::string m_program;
    const std::vector<std::string> m_environment;

    std::function<void()> m_observer;
    bool m_lastState = false;
};

}  // namespace platform
