#pragma once
// The application itself: the launch sequence (single instance, first-run
// migration, removal of a previous version, server start, status item,
// first-run actions for a new user), the status menu and its actions, the
// status icon and its animation while devices sync, and the click on an
// upload notification.

#include <memory>
#include <string>

#include "app/IPreviousVersion.h"
#include "app/IServiceBridge.h"
#include "app/PreferencesWindow.h"
#include "app/ServiceHandler.h"
#include "app/WaitWindow.h"
#include "platform/PlatformServices.h"

// Main thread only. Owned by the application's entry point; the services,
// the bridge and the previous version must outlive it.
class AppDelegate final : public platform::IMenuHandler, public IStatusPresenter {
public:
    // Seconds from the start of the animation to its first frame, then how
    // long frames 1, 2 and 3 stay.
    static constexpr double kFirstFrameDelay = 0.5;
    static constexpr double kFrameDurations[3] = {0.6, 0.3, 0.7};

    AppDelegate(const platform::PlatformServices& services, IServiceBridge& bridge,
                IPreviousVersion& previousVersion);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate();

    // The user defaults' registered values; before the launch.
    static void RegisterDefaults(platform::IUserDefaults& defaults);

    // The launch sequence. False when it ended in a quit: the alert has
    // been shown and the process must exit with status 1.
    bool ApplicationDidFinishLaunching();
    // Stops taking notification clicks; the server is not stopped.
    void ApplicationWillTerminate();

    // Menu choices.
    void OnMenuItem(platform::MenuItem item) override;
    // Icon, animation, the Run/Stop title and the Send item's enabling.
    void ServerStateChanged(int state) override;

    void StartAnimating();
    void StopAnimating();
    void SetMenuIcon(const std::string& imageName);
    void OnNotificationClicked(platform::NotificationId id, const std::string& device);

    // For the tests.
    int AnimationFrame() const { return m_animFrame; }
    bool IsAnimating() const { return m_animTimer != 0; }
    const std::string& StopStartTitle() const { return m_stopStartTitle; }
    PreferencesWindow* Preferences() { return m_preferences.get(); }

private:
    // A true condition does nothing; a false one shows the critical alert
    // and answers false (the launch then ends in a quit).
    bool CheckCondition(bool condition, const std::string& message,
                        const std::string& informative);
    bool FirstRunApp() const;
    bool FirstRunUnderUser() const;
    // Runs the migration on a worker while the loop turns; its result.
    bool RunMigration();
    void CreateStatusItem();
    void LocalizeApp();
    void RefreshMenu(int state);
    void ShowWebSiteFailure();
    // The alert of an open that failed: the web address (`webAddress`) or
    // the folder `where` the user can open by hand.
    // `more`, when given, is a paragraph after the address or folder.
    void ShowOpenByHand(bool webAddress, const std::string& where,
                        const std::string& more = std::string());
    // "Open Storage Folder" while the folder is missing: says so, and why.
    void ShowStorageMissing();
    // The server states the menu tells apart (eServerState's values).
    static constexpr int kStateOutOfSpace = 3;
    static constexpr int kStateStorageLost = 5;
    void UpdateImage();
    void OnSendToDevice();
    void OnPreferences();
    std::string Text(const char* key) const;

    // Set at construction.
    const platform::PlatformServices m_services;
    IServiceBridge& m_bridge;
    IPreviousVersion& m_previousVersion;
    WaitWindow m_waitWindow;

    bool m_hasStatusItem = false;
    std::string m_stopStartTitle;
    // The server state last shown.
    int m_storageState = 0;
    int m_animFrame = 0;
    platform::TimerId m_animTimer = 0;
    std::unique_ptr<PreferencesWindow> m_preferences;
};
