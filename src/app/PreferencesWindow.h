#pragma once
// The preferences window: a General page (server name, notifications,
// launch at login, updates) and a Storage page (the storage folder). A
// change the server refuses is shown by the bridge and the field returns
// to the value in force. A storage move runs away from the window thread:
// the page says "Moving…" meanwhile and then what became of it; a typed
// folder left unconfirmed when the window closes is said not to have moved.

#include <functional>
#include <memory>
#include <string>

#include "app/IServiceBridge.h"
#include "platform/PlatformServices.h"

// At most one at a time, owned by the application delegate; main thread
// only. The services and the bridge must outlive it.
class PreferencesWindow final : public platform::IPreferencesModel {
public:
    // `onClosed` runs when the user closes the window; the owner may drop
    // the object only after that call has returned (post the drop).
    PreferencesWindow(const platform::PlatformServices& services, IServiceBridge& bridge,
                      std::string appName, std::function<void()> onClosed);
    PreferencesWindow(const PreferencesWindow&) = delete;
    PreferencesWindow& operator=(const PreferencesWindow&) = delete;
    ~PreferencesWindow();

    // Makes the window on first use (filled from the bridge and the
    // defaults, General page, login items watched) and brings it forward.
    void Show();
    // Makes the login check box follow the login items.
    void UpdateLaunchAtStart();

    platform::PreferencesTexts Texts() const override;
    void OnServerNameChanged(const std::string& name) override;
    void OnSyncFolderChanged(const std::string& folder) override;
    void OnOpenFolder() override;
    void OnShowNotificationsChanged(bool on) override;
    void OnLaunchAtLoginChanged(bool on) override;
    void OnPageChanged(platform::PreferencesPage page) override;
    void OnClose() override;

    platform::PreferencesPage Page() const { return m_page; }

    // Where the storage moves when `chosen` is picked in the browse
    // chooser while the field shows `current`: `chosen` plus the last
    // component of `current`, normalised. Empty unless absolute.
    static std::string MovedStoragePath(const std::string& chosen, const std::string& current);

    // True from a move's start until its outcome has been shown.
    bool StorageMoving() const { return m_moving; }

private:
    void WindowDidLoad();
    void OnStorageMoved(const StorageMoveResult& result);
    std::string PageTitle(platform::PreferencesPage page) const;

    // Set at construction.
    const platform::PlatformServices m_services;
    IServiceBridge& m_bridge;
    const std::string m_appName;
    const std::function<void()> m_onClosed;

    std::unique_ptr<platform::IPreferencesView> m_view;
    platform::PreferencesPage m_page = platform::PreferencesPage::General;
    // What the view's fields show now.
    std::string m_storageField;
    bool m_launchAtLoginBox = false;
    bool m_moving = false;
    // The storage folder when the move in hand started.
    std::string m_movedFrom;
    // A move's outcome arrives later, perhaps after the window is gone: it
    // holds a weak reference to this, and only a live one shows it.
    std::shared_ptr<PreferencesWindow*> m_self = std::make_shared<PreferencesWindow*>(this);
};
