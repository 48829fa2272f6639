// The status menu's actions, the status icon and its animation, and the
// click on an upload notification.

#include <boost/filesystem/path.hpp>

#include "app/AppDelegate.h"
#include "app/AppIdentity.h"
#include "app/SelectDeviceWindow.h"
#include "app/TextFormat.h"
#include "store/CFileSurveyor.h"

void AppDelegate::RefreshMenu(int state) {
    m_stopStartTitle = Text(state == 2 ? "STR_RUN_SERVER" : "STR_STOP_SERVER");
    m_storageState = state;
    if (!m_hasStatusItem) {
        return;
    }
    // The first line says when the storage folder is missing or full, and
    // opening it then says why.
    m_services.statusItem->SetItemTitle(
        platform::MenuItem::OpenSyncFolder,
        Text(state == kStateStorageLost  ? "STR_STORAGE_MISSING_ITEM"
             : state == kStateOutOfSpace ? "STR_STORAGE_FULL_ITEM"
                                         : "STR_OPEN_SYNC_FOLDER"));
    m_services.statusItem->SetItemTitle(platform::MenuItem::StopStartServer, m_stopStartTitle);
    m_services.statusItem->SetItemEnabled(platform::MenuItem::SendToDevice,
                                          m_stopStartTitle != Text("STR_RUN_SERVER"));
}

void AppDelegate::ServerStateChanged(int state) {
    if (state == 1) {
        // The core raises the event on a change only, but the icon may
        // already turn from the launch; never run two timers.
        if (!IsAnimating()) {
            StartAnimating();
        }
    } else {
        StopAnimating();
        // A missing or full storage serves no phone: shown as stopped.
        const bool serving = state != 2 && state != kStateStorageLost && state != kStateOutOfSpace;
        SetMenuIcon(serving ? "icon_running" : "icon_stopped");
    }
    RefreshMenu(state);
}

void AppDelegate::OnMenuItem(platform::MenuItem item) {
    switch (item) {
        case platform::MenuItem::OpenSyncFolder:
            if (m_storageState == kStateStorageLost) {
                ShowStorageMissing();
                break;
            }
            if (!m_services.workspace->OpenFolder(m_bridge.StorageFolder())) {
                ShowOpenByHand(false, m_bridge.StorageFolder());
            }
            break;
        case platform::MenuItem::StopStartServer:
            if (m_stopStartTitle == Text("STR_STOP_SERVER")) {
                m_bridge.StopServer();
            } else {
                m_bridge.StartServer();
            }
            break;
        case platform::MenuItem::GetPin:
        case platform::MenuItem::ManageDevices: {
            const std::string url =
                m_bridge.WebSiteAddress() + (item == platform::MenuItem::GetPin ? "#0" : "#1");
            if (!m_services.workspace->OpenUrl(url)) {
                // The page is what makes a new PIN; without it the PIN in
                // force is given here, so a phone can pair at once.
                ShowOpenByHand(true, url,
                               item == platform::MenuItem::GetPin
                                   ? FillPlaceholders(Text("STR_PIN_BY_HAND"), {m_bridge.CurrentPin()})
                                   : std::string());
            }
            break;
        }
        case platform::MenuItem::Preferences:
            OnPreferences();
            break;
        case platform::MenuItem::SendToDevice:
            // Once the menu has closed: the chooser and the window are modal.
            m_services.queue->Post([this] { OnSendToDevice(); });
            break;
        case platform::MenuItem::CheckForUpdates:
            m_services.updater->CheckForUpdates();
            break;
        case platform::MenuItem::Quit:
            m_services.queue->Quit();
            break;
    }
}

void AppDelegate::OnPreferences() {
    m_services.workspace->ActivateApp();
    if (!m_preferences) {
        m_preferences = std::make_unique<PreferencesWindow>(m_services, m_bridge, kAppName, [this] {
            // Dropped on the next turn: the window is inside its own call.
            m_services.queue->Post([this] { m_preferences.reset(); });
        });
    }
    m_preferences->Show();
}

void AppDelegate::OnSendToDevice() {
    const std::vector<DeviceStructure> devices = m_bridge.Devices();
    if (devices.empty()) {
        platform::Alert alert;
        alert.style = platform::AlertStyle::Warning;
        alert.windowTitle = kAppName;
        alert.message = Text("STR_NO_DEVICE_FOR_SENDING");
        m_services.alerts->RunModal(alert);
        return;
    }
    platform::SendPanelTexts texts;
    texts.title = Text("STR_CHOOSE_ITEMS_TO_SEND");
    texts.confirm = Text("STR_SEND");
    texts.question = Text("STR_SEND_WHAT");
    texts.files = Text("STR_FILES");
    texts.folders = Text("STR_FOLDERS");
    texts.cancel = Text("STR_CANCEL");
    const std::optional<std::vector<std::string>> paths = m_services.openPanel->ChooseItems(texts);
    if (!paths || paths->empty()) {
        return;
    }
    SelectDeviceWindow window(devices, *m_services.userDefaults, *m_services.localizer);
    if (m_services.windows->RunDeviceSelection(window) != platform::IDeviceSelectionModel::kSend) {
        return;
    }
    (void)m_bridge.SendFiles(*paths, window.GetSelectedDevice());
}

void AppDelegate::StartAnimating() {
    StopAnimating();
    m_animFrame = 0;
    m_animTimer = m_services.queue->StartTimer(kFirstFrameDelay, [this] { UpdateImage(); });
}

void AppDelegate::UpdateImage() {
    m_animFrame += 1;
    SetMenuIcon("animation0" + std::to_string(m_animFrame));
    const double delay = kFrameDurations[m_animFrame - 1];
    if (m_animFrame == 3) {
        m_animFrame = 0;
    }
    m_animTimer = m_services.queue->StartTimer(delay, [this] { UpdateImage(); });
}

void AppDelegate::StopAnimating() {
    if (m_animTimer != 0) {
        m_services.queue->CancelTimer(m_animTimer);
        m_animTimer = 0;
    }
}

void AppDelegate::SetMenuIcon(const std::string& imageName) {
    if (m_hasStatusItem) {
        m_services.statusItem->SetIcon(imageName);
    }
}

void AppDelegate::OnNotificationClicked(platform::NotificationId id, const std::string& device) {
    std::string storage = m_bridge.StorageFolder();
    while (storage.size() > 1 && storage.back() == '/') {
        storage.pop_back();
    }
    boost::filesystem::path folder(storage);
    // A device name is a folder name; one that would lead elsewhere opens
    // the storage folder itself.
    if (!device.empty() && device != "." && device != ".." &&
        device.find('/') == std::string::npos) {
        folder /= device;
    }
    const std::string path = folder.lexically_normal().string();
    const bool opened = m_services.workspace->OpenFolder(path);
    m_services.notifications->Remove(id);
    if (!opened) {
        ShowOpenByHand(false, path);
    }
}

void AppDelegate::ShowStorageMissing() {
    platform::Alert alert;
    alert.style = platform::AlertStyle::Warning;
    alert.windowTitle = kAppName;
    alert.message = Text("STR_STORAGE_MISSING");
    std::string why = CFileSurveyor::Instance()->DescribeMissingStorage();
    alert.informative = FillPlaceholders(Text("STR_STORAGE_MISSING_INFO"),
                                         {m_bridge.StorageFolder(), why.empty() ? "?" : why});
    m_services.alerts->RunModal(alert);
}

void AppDelegate::ShowOpenByHand(bool webAddress, const std::string& where,
                                 const std::string& more) {
    // Nothing registered to open it (or it failed): the user is told where
    // to go, instead of a click that seems to do nothing.
    platform::Alert alert;
    alert.style = platform::AlertStyle::Warning;
    alert.windowTitle = kAppName;
    alert.message = Text(webAddress ? "STR_NO_BROWSER" : "STR_NO_FILE_MANAGER");
    alert.informative =
        FillPlaceholders(Text(webAddress ? "STR_OPEN_ADDRESS_BY_HAND" : "STR_OPEN_FOLDER_BY_HAND"),
                         {where});
    if (!more.empty()) {
        alert.informative += "\n\n" + more;
    }
    m_services.alerts->RunModal(alert);
}
