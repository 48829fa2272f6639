/*
 * Runs the app's launch and status-menu work through the platform services, the service bridge and
 * the previous-version interface passed in at construction. ApplicationDidFinishLaunching keeps a
 * fixed order: it takes the instance lock, migrates the previous version when the application
 * folder is absent, cleans that version if it is installed, then starts the bridge and builds the
 * status item. Each failed step shows a critical modal alert through CheckCondition and ends the
 * launch with false. The migration runs on a worker thread while the main queue keeps turning, so
 * the wait window stays responsive.
 */
#include "app/AppDelegate.h"

#include <sys/stat.h>

#include <atomic>

#include "app/AppIdentity.h"
#include "app/AppStart.h"
#include "app/TextFormat.h"
#include "app/UserDefaultsKeys.h"
#include "foundation/WorkerThread.h"

namespace {

// How long each turn of the loop lasts while the migration runs.
constexpr double kMigrationSliceSeconds = 0.1;

}  // namespace

// Only references are kept, so the services, bridge and previous version must outlive this
// delegate; the wait window is built from the services' queue and window system.
AppDelegate::AppDelegate(const platform::PlatformServices& services, IServiceBridge& bridge,
                         IPreviousVersion& previousVersion)
    : m_services(services),
      m_bridge(bridge),
      m_previousVersion(previousVersion),
      m_waitWindow(*services.queue, *services.windows) {}

AppDelegate::~AppDelegate() {
    StopAnimating();
}

void AppDelegate::RegisterDefaults(platform::IUserDefaults& defaults) {
    defaults.RegisterBool(kShowNotificationsKey, true);
    defaults.RegisterStringList(kSelectedDevicesKey, {});
}

std::string AppDelegate::Text(const char* key) const {
    return m_services.localizer->Text(key);
}

// Returns the condition unchanged, so callers can write `if (!CheckCondition(...)) return false;`.
// The modal alert appears only when the condition is false.
bool AppDelegate::CheckCondition(bool condition, const std::string& message,
                                 const std::string& informative) {
    if (condition) {
        return true;
    }
    platform::Alert alert;
    alert.style = platform::AlertStyle::Critical;
    alert.windowTitle = kAppName;
    alert.message = message;
    alert.informative = informative;
    m_services.alerts->RunModal(alert);
    return false;
}

// This counts as a first run whenever lstat fails on the application folder, which includes the
// case where the folder does not exist.
bool AppDelegate::FirstRunApp() const {
    struct stat info {};
    return ::lstat(m_bridge.ApplicationFolder().c_str(), &info) != 0;
}

bool AppDelegate::FirstRunUnderUser() const {
    return !m_services.userDefaults->UserFileExists();
}

namespace {

// The migration's worker and what it hands back: the result is written
// before the flag, and read only after it.
struct MigrationRun {
    // The MigrationRun lives on RunMigration's stack, and RunMigration does not return until done
    // is set, so these pointers stay valid for the worker's whole run.
    IPreviousVersion* previousVersion = nullptr;
    WaitWindow* waitWindow = nullptr;
    std::atomic<bool> done{false};
    bool migrated = false;
};

// Migrated is stored before done, so a reader that sees done set also sees the result.
uint32_t Migrate(void* argument) {
    auto* const run = static_cast<MigrationRun*>(argument);
    run->migrated = run->previousVersion->Migrate();
    run->done.store(true);
    run->waitWindow->StopWaitDialog();
    return 0;
}

}  // namespace

bool AppDelegate::RunMigration() {
    m_waitWindow.SetText(Text("STR_MIGRATION_PREVIOUS_VERSION") + " ...");
    m_waitWindow.StartWaitDialog();
    MigrationRun run;
    run.previousVersion = &m_previousVersion;
    run.waitWindow = &m_waitWindow;
    CWorkerThread worker;
    // Both paths end with done set: the thread sets it later, while the inline call sets it before
    // the loop, so that loop exits at once.
    if (worker.Start(&Migrate, &run) != CWorkerThread::StartResult::eStarted) {
        // Without a thread of its own the migration runs here, the window
        // standing still meanwhile.
        (void)Migrate(&run);
    }
    // Only the worker's flag ends the wait: a quiet loop proves nothing.
    while (!run.done.load()) {
        m_services.queue->RunSlice(kMigrationSliceSeconds);
    }
    // Stop comes after done is set. The second loop then runs the queue until the wait window's
    // posted stop has taken effect.
    worker.Stop();
    // The worker's stop of the wait window is posted; let it close the
    // window before the launch goes on.
    while (!m_waitWindow.IsStopped()) {
        m_services.queue->RunSlice(kMigrationSliceSeconds);
    }
    return run.migrated;
}

bool AppDelegate::ApplicationDidFinishLaunching() {
    platform::ISystemLog& systemLog = *m_services.systemLog;
    systemLog.Write(std::string(kAppName) + " " + kAppShortVersion + "." + kAppBuild + " running");
    // This is read once, before any launch step runs, and decides the per-user setup near the end.
    const bool firstRunUnderUser = FirstRunUnderUser();
    const std::string startFailed = FillPlaceholders(Text("STR_START_APP_FAILED"), {kAppName});

    platform::IInstanceLock& instanceLock = *m_services.instanceLock;
    // The lock is keyed on the application folder. When the lock gives no failure text, the alert
    // tells the user that another instance already uses that folder.
    const bool claimed = instanceLock.TryAcquire(m_bridge.ApplicationFolder());
    const std::string lockFailure = claimed ? std::string() : instanceLock.Failure();
    if (!CheckCondition(claimed, startFailed,
                        lockFailure.empty()
                            ? FillPlaceholders(Text("STR_ANOTHER_APP_ALREADY_RUN"),
                                               {m_bridge.ApplicationFolder()})
                            : lockFailure)) {
        return false;
    }

    bool migrated = false;
    if (FirstRunApp()) {
        migrated = RunMigration();
        systemLog.Write(std::string("Migration was ") + (migrated ? "succeded" : "failed"));
        if (!CheckCondition(migrated, Text("STR_MIGRATE") + " " + kAppName,
                            FillPlaceholders(Text("STR_WERENT_MIGRATED"), {kAppName}))) {
            return false;
        }
    }

    // This runs on every launch, not only after a migration, so an installed previous version is
    // cleaned on every start.
    if (m_previousVersion.IsInstalled()) {
        const bool cleaned = m_previousVersion.Clean();
        systemLog.Write(std::string("Uninstalling previous version was ") +
                        (cleaned ? "succeded" : "failed"));
        if (!CheckCondition(cleaned, Text("STR_UNINSTALL_VORTAN") + " " + kAppName,
                            FillPlaceholders(Text("STR_WERENT_UNINSTALLED"), {kAppName}))) {
            return false;
        }
    }

    // The handler captures this; ApplicationWillTerminate clears it again.
    m_services.notifications->SetClickHandler(
        [this](platform::NotificationId id, const std::string& device) {
            OnNotificationClicked(id, device);
        });

    // The bridge learns whether this launch migrated. If the bridge gives no reason for a failure,
    // the alert points the user to the logs.
    const bool started = m_bridge.Start(migrated);
    const std::string why = started ? std::string() : m_bridge.StartFailure();
    if (!CheckCondition(started, startFailed, why.empty() ? Text("STR_CHECK_LOGS") : why)) {
        return false;
    }

    CreateStatusItem();
    LocalizeApp();

    // Failures of the login item and the favorite are ignored. A failed write of the preferences
    // is only logged, and the launch still succeeds.
    if (firstRunUnderUser) {
        (void)m_services.loginItems->SetEnabled(true);
        (void)m_services.favorites->Add(m_bridge.StorageFolder());
        platform::IUserDefaults& defaults = *m_services.userDefaults;
        // The value is set to false and then to true, so it ends as true.
        defaults.SetBool(kShowNotificationsKey, false);
        defaults.SetBool(kShowNotificationsKey, true);
        if (!defaults.Synchronize()) {
            systemLog.Write("The user preferences could not be written");
        }
    }
    if (!m_bridge.WebSiteRunning()) {
        // Once the loop runs, not here: the launch goes on to print the
        // port and the PIN, which must not wait for the alert's OK.
        m_services.queue->Post([this] { ShowWebSiteFailure(); });
    }
    return true;
}

void AppDelegate::ApplicationWillTerminate() {
    // Cleared here so that no click can reach this delegate through the handler set at launch.
    m_services.notifications->SetClickHandler(nullptr);
}

void AppDelegate::CreateStatusItem() {
    m_hasStatusItem = m_services.statusItem->Create(*this);
    if (!m_hasStatusItem) {
        m_services.systemLog->Write("Failed to create statusItem");
        return;
    }
    // State 1 animates the icon. State 2 shows icon_stopped, and every other value, 0 for example,
    // shows icon_running.
    const int state = m_bridge.ServerState();
    if (state == 1) {
        StartAnimating();
    } else {
        SetMenuIcon(state == 2 ? "icon_stopped" : "icon_running");
    }
}

void AppDelegate::LocalizeApp() {
    platform::IStatusItem& item = *m_services.statusItem;
    item.SetItemTitle(platform::MenuItem::OpenSyncFolder, Text("STR_OPEN_SYNC_FOLDER"));
    item.SetItemTitle(platform::MenuItem::GetPin, Text("STR_GET_PIN"));
    item.SetItemTitle(platform::MenuItem::ManageDevices, Text("STR_MANAGE_DEVICES"));
    item.SetItemTitle(platform::MenuItem::Preferences, Text("STR_PREFERENCES"));
    item.SetItemTitle(platform::MenuItem::SendToDevice, Text("STR_SEND_TO_DEVICE"));
    item.SetItemTitle(platform::MenuItem::CheckForUpdates, Text("STR_CHECK_FOR_UPDATES"));
    item.SetItemTitle(platform::MenuItem::Quit, Text("STR_QUIT") + " " + kAppName);
    item.SetToolTip(std::string(kAppName) + " " + kAppShortVersion);
    // No signal tells when the menu opens, so the Run/Stop title follows the
    // state from the start and with every state event.
    RefreshMenu(m_bridge.ServerState());
}

void AppDelegate::ShowWebSiteFailure() {
    platform::Alert alert;
    alert.style = platform::AlertStyle::Warning;
    alert.windowTitle = kAppName;
    alert.message = Text("STR_WEB_SERVER_FAILED");
    alert.informative = FillPlaceholders(Text("STR_WEB_SERVER_FAILED_INFO"), {kAppName});
    // The failure reason is added, with advice, only when the bridge reports one; otherwise the
    // alert carries just the two localized texts.
    const std::string reason = m_bridge.WebSiteFailure();
    if (!reason.empty()) {
        alert.informative += "\n\n" + WebFailureWithAdvice(reason);
    }
    m_services.alerts->RunModal(alert);
}
