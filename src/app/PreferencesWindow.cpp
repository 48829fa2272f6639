/*
 * Acts as the model behind the preferences view: Show creates the view once and WindowDidLoad
 * fills it from the bridge, the user defaults and the login items, and the view's On… callbacks
 * push edits back to those sources, resetting a field when a change is not taken. m_storageField
 * and m_launchAtLoginBox mirror what the storage field and the login box show, and the handlers
 * compare against them. A storage move is asynchronous: OnSyncFolderChanged sets m_moving and
 * records m_movedFrom, and the bridge's completion reaches OnStorageMoved only through a weak
 * pointer to m_self. OnClose warns about an unconfirmed typed folder, stops the login-items
 * observer, then calls the owner's callback.
 */
#include "app/PreferencesWindow.h"

#include <boost/filesystem/path.hpp>

#include "app/TextFormat.h"
#include "app/UserDefaultsKeys.h"

namespace {

// Strips trailing slashes but keeps a lone root: "/a/b//" becomes "/a/b", "//" becomes "/", and
// "/" and "" are returned unchanged.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

PreferencesWindow::PreferencesWindow(const platform::PlatformServices& services,
                                     IServiceBridge& bridge, std::string appName,
                                     std::function<void()> onClosed)
    : m_services(services),
      m_bridge(bridge),
      m_appName(std::move(appName)),
      m_onClosed(std::move(onClosed)) {}

PreferencesWindow::~PreferencesWindow() {
    // The login-items observer is only installed by WindowDidLoad, once the view exists, and its
    // lambda captures this, so it is cleared here before the object goes away.
    if (m_view) {
        m_services.loginItems->SetChangeObserver(nullptr);
    }
}

platform::PreferencesTexts PreferencesWindow::Texts() const {
    const platform::ILocalizer& localizer = *m_services.localizer;
    platform::PreferencesTexts texts;
    texts.general = localizer.Text("STR_GENERAL");
    texts.storage = localizer.Text("STR_STORAGE");
    // The label texts get a colon appended to the localized string; the check box and button texts
    // do not.
    texts.serverNameLabel = localizer.Text("STR_SERVER_NAME") + ":";
    texts.showNotifications = localizer.Text("STR_SHOW_DESKTOP_NOTIFICATION");
    // The application name is the only placeholder value, so the text names this application.
    texts.launchAtLogin =
        FillPlaceholders(localizer.Text("STR_START_ON_SYSTEM_STARTUP"), {m_appName});
    texts.autoUpdates = localizer.Text("STR_AUTO_CHECK_UPDATES");
    texts.syncFolderLabel = localizer.Text("STR_SYNC_FOLDER") + ":";
    texts.browse = localizer.Text("STR_BROWSE");
    texts.moveStorage = localizer.Text("STR_MOVE_STORAGE");
    texts.storageHint = localizer.Text("STR_MOVE_STORAGE_HINT");
    texts.webLoginLabel = localizer.Text("STR_WEB_LOGIN") + ":";
    return texts;
}

std::string PreferencesWindow::PageTitle(platform::PreferencesPage page) const {
    // Any page other than General takes the storage title.
    return m_services.localizer->Text(page == platform::PreferencesPage::General ? "STR_GENERAL"
                                                                                  : "STR_STORAGE");
}

void PreferencesWindow::Show() {
    // Only the first call builds and fills the view; later calls just present it, so fields keep
    // whatever they show rather than being refilled from the bridge.
    if (!m_view) {
        m_view = m_services.windows->MakePreferencesView(*this);
        WindowDidLoad();
    }
    m_view->Present();
}

void PreferencesWindow::WindowDidLoad() {
    // The observer calls UpdateLaunchAtStart, which needs m_view, so it is installed only after
    // Show has stored the new view.
    m_services.loginItems->SetChangeObserver([this] { UpdateLaunchAtStart(); });
    m_launchAtLoginBox = m_services.loginItems->IsEnabled();
    m_view->SetLaunchAtLogin(m_launchAtLoginBox);
    m_view->SetShowNotifications(m_services.userDefaults->GetBool(kShowNotificationsKey));
    m_view->SetServerName(m_bridge.ServerName());
    // Shown only while it is the generated one: the user knows a login of
    // their own, and the site's PIN page needs one.
    const std::optional<GeneratedLogin> login = m_bridge.GeneratedWebLogin();
    m_view->SetWebLogin(login ? FillPlaceholders(m_services.localizer->Text("STR_GENERATED_LOGIN"),
                                                 {login->name, login->password})
                              : std::string());
    // The storage field starts as the bridge's folder; OnClose and OnOpenFolder compare against
    // and build on this value.
    m_storageField = m_bridge.StorageFolder();
    m_view->SetStorageFolder(m_storageField);
    // Each newly built view opens on the General page, whatever page a previous one showed.
    m_page = platform::PreferencesPage::General;
    m_view->SetTitle(PageTitle(m_page));
    m_view->ShowPage(m_page);
}

void PreferencesWindow::UpdateLaunchAtStart() {
    const bool enabled = m_services.loginItems->IsEnabled();
    // Touches the box only when the state in force differs from what it shows, and never before
    // the view exists.
    if (m_view && enabled != m_launchAtLoginBox) {
        m_launchAtLoginBox = enabled;
        m_view->SetLaunchAtLogin(enabled);
    }
}

void PreferencesWindow::OnServerNameChanged(const std::string& name) {
    // When the bridge does not take the name, the field is reset to the name the bridge still
    // holds.
    if (!m_bridge.SetServerName(name) && m_view) {
        m_view->SetServerName(m_bridge.ServerName());
    }
}

void PreferencesWindow::OnSyncFolderChanged(const std::string& folder) {
    if (m_moving) {
        return;  // the view takes no input meanwhile; one move at a time
    }
    m_moving = true;
    // Recorded before the move starts so that on success the favourite pointing at the old folder
    // can be replaced.
    m_movedFrom = m_bridge.StorageFolder();
    // The field is taken as the destination at once, so OnClose does not treat the folder just
    // submitted as unconfirmed; OnStorageMoved later overwrites it with the folder actually in
    // force.
    m_storageField = folder;
    if (m_view) {
        m_view->SetStorageMoving(true);
        m_view->SetStorageStatus(
            FillPlaceholders(m_services.localizer->Text("STR_STORAGE_MOVING"), {folder}), false);
    }
    // Only a weak copy goes into the completion: m_self dies with this object, so a result
    // arriving afterwards fails to lock and is dropped.
    const std::weak_ptr<PreferencesWindow*> self = m_self;
    m_bridge.MoveStorageFolder(folder, [self](const StorageMoveResult& result) {
        if (const std::shared_ptr<PreferencesWindow*> window = self.lock()) {
            (*window)->OnStorageMoved(result);
        }
    });
}

void PreferencesWindow::OnStorageMoved(const StorageMoveResult& result) {
    m_moving = false;
    // Whatever the outcome, the field follows result.inForce, the folder actually in use, which on
    // failure is the one the move started from.
    m_storageField = result.inForce;
    // The favourites are updated even when the view is already gone, since the folder has moved
    // regardless.
    if (result.code == 0) {
        // The old folder is gone: the file chooser's favourite follows.
        (void)m_services.favorites->Replace(m_movedFrom, result.inForce);
    }
    if (!m_view) {
        return;
    }
    const platform::ILocalizer& localizer = *m_services.localizer;
    m_view->SetStorageFolder(m_storageField);
    m_view->SetStorageMoving(false);
    if (result.code == 0) {
        m_view->SetStorageStatus(
            FillPlaceholders(localizer.Text("STR_STORAGE_MOVED"), {result.inForce}), false);
    } else {
        const std::string said =
            FillPlaceholders(localizer.Text("STR_STORAGE_NOT_MOVED"), {result.requested, result.inForce});
        // On failure any reason given is put before the localized text, and the status is set with
        // true instead of false.
        m_view->SetStorageStatus(result.reason.empty() ? said : result.reason + " " + said, true);
    }
}

// Example: chosen "/mnt/disk", current "/home/u/Storage/" gives "/home/u/Storage" with filename
// "Storage", hence "/mnt/disk/Storage"; chosen "/a/../b" gives "/b/Storage"; a relative chosen
// such as "disk" yields "".
std::string PreferencesWindow::MovedStoragePath(const std::string& chosen,
                                                const std::string& current) {
    const boost::filesystem::path name =
        boost::filesystem::path(WithoutTrailingSlashes(current)).filename();
    // A current of "/" has filename "/", "" has none, and "/x/." or "/x/.." end in "." or "..";
    // none of these names a folder to carry over, so no move is offered.
    if (chosen.empty() || name.empty() || name == "/" || name == "." || name == "..") {
        return std::string();
    }
    const boost::filesystem::path moved =
        (boost::filesystem::path(chosen) / name).lexically_normal();
    return moved.is_absolute() ? WithoutTrailingSlashes(moved.string()) : std::string();
}

void PreferencesWindow::OnOpenFolder() {
    if (!m_view) {
        return;
    }
    const boost::filesystem::path current(WithoutTrailingSlashes(m_storageField));
    // The chooser opens on the folder that holds the storage: "/home/u/Storage" opens "/home/u".
    const std::optional<std::string> chosen = m_view->ChooseFolder(current.parent_path().string());
    if (!chosen) {
        return;
    }
    const std::string moved = MovedStoragePath(*chosen, m_storageField);
    // A pick that gives no usable destination is dropped without telling the user.
    if (moved.empty()) {
        return;
    }
    // The field shows the destination before the move starts, matching the m_storageField that
    // OnSyncFolderChanged sets.
    m_view->SetStorageFolder(moved);
    OnSyncFolderChanged(moved);
}

void PreferencesWindow::OnShowNotificationsChanged(bool on) {
    // The result of Synchronize is ignored; the value is set either way.
    m_services.userDefaults->SetBool(kShowNotificationsKey, on);
    (void)m_services.userDefaults->Synchronize();
}

void PreferencesWindow::OnLaunchAtLoginChanged(bool on) {
    // Set first so that UpdateLaunchAtStart compares against the box's new state: ticking on when
    // SetEnabled fails and IsEnabled stays false makes them differ, so the box goes back to off.
    m_launchAtLoginBox = on;
    if (!m_services.loginItems->SetEnabled(on) || m_services.loginItems->IsEnabled() != on) {
        // Not stored: the box shows what is in force.
        UpdateLaunchAtStart();
    }
}

void PreferencesWindow::OnPageChanged(platform::PreferencesPage page) {
    // Selecting the page already shown, or any page before the view exists, changes nothing.
    if (page == m_page || !m_view) {
        return;
    }
    m_page = page;
    m_view->SetTitle(PageTitle(page));
    m_view->ShowPage(page);
}

void PreferencesWindow::OnClose() {
    // A folder typed but never confirmed is not moved to (a move copies the
    // whole storage), but the user hears of it rather than losing it
    // silently with the window.
    const std::string typed = m_view ? m_view->StorageFieldText() : std::string();
    // Example: the field shows "/mnt/new" while m_storageField is "/home/u/Storage" and no move is
    // running, so the alert names both; an empty field, or one equal to the folder in force, gives
    // no alert.
    if (!m_moving && !typed.empty() && typed != m_storageField) {
        platform::Alert alert;
        alert.style = platform::AlertStyle::Informational;
        alert.message = m_services.localizer->Text("STR_STORAGE_MOVE_NOT_CONFIRMED");
        alert.informative = FillPlaceholders(
            m_services.localizer->Text("STR_STORAGE_MOVE_NOT_CONFIRMED_INFO"), {typed, m_storageField});
        m_services.alerts->RunModal(alert);
    }
    // Cleared before m_onClosed runs, because the owner may destroy this object once that call
    // returns.
    m_services.loginItems->SetChangeObserver(nullptr);
    if (m_onClosed) {
        m_onClosed();
    }
}
