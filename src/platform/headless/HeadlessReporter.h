#pragma once
// Everything of the headless shell that a desktop would show: alerts,
// notifications, the update answer and the wait text become lines on
// standard error and in the log; there is no icon, menu, chooser or window
// to show, so those services do nothing and choose nothing.

#include <atomic>
#include <string>

#include "platform/IAlerts.h"
#include "platform/IFavorites.h"
#include "platform/ILocalizer.h"
#include "platform/ILoginItems.h"
#include "platform/INotifications.h"
#include "platform/IOpenPanel.h"
#include "platform/IStatusItem.h"
#include "platform/ISystemLog.h"
#include "platform/IUpdater.h"
#include "platform/IWindows.h"
#include "platform/IWorkspace.h"

namespace platform {

// Main thread only, but Report is safe from any thread. The references
// must outlive it.
class CHeadlessReporter final : public IStatusItem,
                                public IAlerts,
                                public IOpenPanel,
                                public INotifications,
                                public IWorkspace,
                                public ILoginItems,
                                public IFavorites,
                                public IUpdater,
                                public IWindows {
public:
    CHeadlessReporter(ISystemLog& systemLog, const ILocalizer& localizer);

    // Standard error, and the server log once it is ready (else the
    // system log).
    void Report(const std::string& line);
    void OnServerLogReady() { m_serverLogReady.store(true); }

    // IStatusItem: there is nothing to show, and nothing is missing.
    bool Create(IMenuHandler&) override { return true; }
    void SetIcon(const std::string&) override {}
    void SetToolTip(const std::string&) override {}
    void SetItemTitle(MenuItem, const std::string&) override {}
    void SetItemEnabled(MenuItem, bool) override {}

    void RunModal(const Alert& alert) override;

    std::optional<std::vector<std::string>> ChooseItems(const SendPanelTexts&) override {
        return std::nullopt;
    }

    void SetClickHandler(ClickHandler) override {}
    NotificationId Deliver(const Notification& notification) override;
    void Remove(NotificationId) override {}

    // Nothing can be opened here; the shell's alert names what to open by
    // hand.
    bool OpenUrl(const std::string&) override { return false; }
    bool OpenFolder(const std::string&) override { return false; }
    void ActivateApp() override {}

    // Nobody logs in to a headless server's desktop.
    bool IsEnabled() override { return false; }
    bool SetEnabled(bool) override { return false; }
    void SetChangeObserver(std::function<void()>) override {}

    bool Add(const std::string&) override { return false; }
    bool Replace(const std::string&, const std::string&) override { return true; }

    void CheckForUpdates() override;

    std::unique_ptr<IWaitView> MakeWaitView() override;
    int RunDeviceSelection(IDeviceSelectionModel&) override {
        return IDeviceSelectionModel::kClosed;
    }
    std::unique_ptr<IPreferencesView> MakePreferencesView(IPreferencesModel&) override;

private:
    ISystemLog& m_systemLog;
    const ILocalizer& m_localizer;
    std::atomic<bool> m_serverLogReady{false};
    NotificationId m_nextNotification = 1;
};

}  // namespace platform
