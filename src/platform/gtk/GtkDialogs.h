#pragma once
// The desktop's modal dialogs (alerts, the chooser of items to send, the
// update answer) and its hand-offs to other programs (browser, file
// manager).

#include <gtk/gtk.h>

#include <string>

#include "platform/IAlerts.h"
#include "platform/ILocalizer.h"
#include "platform/IOpenPanel.h"
#include "platform/IUpdater.h"
#include "platform/IWorkspace.h"

namespace platform {

// A file chooser sizes itself from the font (or the size it last had) and can
// come out taller than a small screen, hiding its buttons: this keeps a window
// within nine tenths of the screen's work area.
void KeepInsideScreen(GtkWindow* window);

// Main thread only.
class CGtkAlerts final : public IAlerts {
public:
    void RunModal(const Alert& alert) override;
};

// Main thread only.
class CGtkOpenPanel final : public IOpenPanel {
public:
    // First asks whether files or folders are wanted (one GTK chooser
    // cannot offer both), then lets several of that kind be chosen.
    std::optional<std::vector<std::string>> ChooseItems(const SendPanelTexts& texts) override;
};

// Main thread only. Updates come from the package manager: the answer
// says so.
class CGtkUpdater final : public IUpdater {
public:
    CGtkUpdater(IAlerts& alerts, const ILocalizer& localizer)
        : m_alerts(alerts), m_localizer(localizer) {}
    void CheckForUpdates() override;

private:
    IAlerts& m_alerts;
    const ILocalizer& m_localizer;
};

// Main thread only.
class CGtkWorkspace final : public IWorkspace {
public:
    bool OpenUrl(const std::string& url) override;
    bool OpenFolder(const std::string& folder) override;
    // Windows are presented by their own views.
    void ActivateApp() override {}
};

}  // namespace platform
