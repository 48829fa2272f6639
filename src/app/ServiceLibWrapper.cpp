#include "app/ServiceLibWrapper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/ConsoleOutput.h"
#include "app/ShellMessages.h"
#include "app/TextFormat.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "platform/UserFolders.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "server/PendingTaskFile.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSettingsManager.h"

namespace {

constexpr unsigned kFolderMode = 0755;

constexpr char kSettingsFileName[] = "config.cfg";
constexpr char kHashCacheFileName[] = "hashes.cfg";
// The browsed-files registries: the owner's MAC with "-" for ":", ".dat".
constexpr std::string_view kRegistryFileSuffix = ".dat";

// What the task file cannot carry: the reader splits it at "==" and at
// line breaks.
bool HoldsTaskSeparator(const std::string& text) {
    return text.find("==") != std::string::npos || text.find('\n') != std::string::npos ||
           text.find('\r') != std::string::npos;
}

}  // namespace

ServiceLibWrapper::ServiceLibWrapper(IEventHandler& handler, platform::IAlerts& alerts,
                                     const platform::ILocalizer& localizer,
                                     platform::ISystemLog& systemLog, AppOptions options)
    : m_handler(handler),
      m_alerts(alerts),
      m_localizer(localizer),
      m_systemLog(systemLog),
      m_options(options) {}

bool ServiceLibWrapper::CheckAppFolder() {
    const std::string folder = ::ApplicationFolder();
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return true;
    }
    if (!platform::MakeFolders(folder, kFolderMode)) {
        const std::string reason = std::strerror(errno);
        m_systemLog.Write("Application Support Folder wasn't created: " + folder + ": " + reason);
        // There is no log in it to read: the failure says what and why.
        m_startFailure =
            FillPlaceholders(m_localizer.Text("STR_APP_FOLDER_NOT_CREATED"), {folder, reason});
        return false;
    }
    return true;
}

bool ServiceLibWrapper::Start(bool migrated) {
    EventDispatcher::Instance()->setHandler(&m_handler);
    if (!CheckAppFolder()) {
        return false;
    }
    // Before anything reads or writes the folder: a copy that started on
    // it through another path, or while it was still missing, stops here.
    if (m_instanceLock != nullptr && !m_instanceLock->TryAcquire(::ApplicationFolder())) {
        const std::string failure = m_instanceLock->Failure();
        m_startFailure =
            failure.empty() ? FillPlaceholders(m_localizer.Text("STR_ANOTHER_APP_ALREADY_RUN"),
                                               {::ApplicationFolder()})
                            : failure;
        m_systemLog.Write("The application folder " + ::ApplicationFolder() +
                          " is not this copy's: " +
                          (failure.empty() ? "another copy runs on it" : failure) +
                          "; not started");
        return false;
    }
    // Nothing reaches the server log before this line.
    CVRLog::SetLogFileName(GenerateLocalFileFullName("VOZorerAvodAra.log"));
    // A process killed while it replaced the settings, the hash cache or a
    // registry file may have left a full copy of it (saves and secrets
    // among them) under a temporary name. This process holds the instance
    // lock, so no writer of them runs now.
    (void)RemoveLeftoverTemporaries(::ApplicationFolder(), [](std::string_view base) {
        return base == kSettingsFileName || base == kHashCacheFileName ||
               (base.size() > kRegistryFileSuffix.size() &&
                base.substr(base.size() - kRegistryFileSuffix.size()) == kRegistryFileSuffix);
    });
    // A missing file leaves the defaults, a damaged one what could be read
    // (both log why). One that exists but cannot be read holds the paired
    // devices, the storage folder and the secrets this run would not know:
    // running on defaults would save them over it, so the start ends here.
    const std::string settingsFile = GenerateLocalFileFullName(kSettingsFileName);
    // An application folder without a settings file is a new installation:
    // this start is its first run, which makes the storage folder.
    struct stat settingsInfo {};
    const bool firstRun = ::stat(settingsFile.c_str(), &settingsInfo) != 0 && errno == ENOENT;
    (void)CVRSettings::Initialize(utf8_to_utf16(settingsFile));
    const std::string unreadable = CVRSettings::UnreadableReason();
    if (!unreadable.empty()) {
        m_startFailure = FillPlaceholders(m_localizer.Text("STR_SETTINGS_UNREADABLE"),
                                          {settingsFile, unreadable});
        m_systemLog.Write("The settings file " + settingsFile + " cannot be read: " + unreadable +
                          "; not started");
        CVRLog::LogData("Start: the settings file cannot be read; not started");
        return false;
    }
    (void)CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName(kHashCacheFileName)));

    // Made before the web server reads its options. While it is the login
    // in force, every start shows it to whoever started the server (the
    // desktop's preferences show it too), so a closed terminal never loses
    // it; it is never logged.
    bool created = false;
    (void)CSettingsManager::EnsureDefaultAdminPassword(created);
    if (const std::optional<GeneratedLogin> login = GeneratedWebLogin()) {
        WriteConsoleLine("Web administration login: " + login->name + " / " + login->password);
    }
    if (migrated && CSettingsManager::SaveMainFolderPath(GetDefaultMainFolderPathW()) != 0) {
        CVRLog::LogData("Start: the default storage folder could not be stored after the "
                        "migration; the copied setting stays");
    }
    // The migration made the storage folder from the previous version's,
    // which never had a storage marker.
    if (firstRun || migrated) {
        CFileSurveyor::SetFirstRun();
    } else {
        CFileSurveyor::ForgetFirstRunMarker();
    }

    CServerCore* core = CServerCore::Instance();
    core->SetServicePortOverride(m_options.port);
    core->SetListenOnLoopbackOnly(m_options.loopbackOnly);
    core->SetWebSite(m_webSite);
    if (!core->Run()) {
        m_systemLog.Write("The server core did not run; see the server log");
        return false;
    }
    return true;
}

std::optional<GeneratedLogin> ServiceLibWrapper::GeneratedWebLogin() const {
    if (!CSettingsManager::UsesDefaultAdminLogin()) {
        return std::nullopt;
    }
    const CDataHttpOptions options = CSettingsManager::GetHttpOptions();
    if (options.adminPassword.empty()) {
        // None could be made; no login opens the site (the log says why).
        return std::nullopt;
    }
    return GeneratedLogin{ToDisplayUtf8(options.adminName), ToDisplayUtf8(options.adminPassword)};
}

std::string ServiceLibWrapper::ApplicationFolder() const {
    return GenerateLocalFileFullName("");
}

std::string ServiceLibWrapper::StorageFolder() const {
    return utf16_to_utf8(CMediaSyncFacade::Instance()->GetMainFolderPathWStr());
}

void ServiceLibWrapper::MoveStorageFolder(const std::string& folder, StorageMoveDone done) {
    StorageMoveResult outcome;
    outcome.requested = folder;
    const std::wstring path = utf8_to_utf16(folder);
    // Shown on the main thread: the refusal's alert, then the window's turn.
    const auto finish = [this, done](StorageMoveResult result) {
        if (result.code != 0) {
            // The field goes back to the folder in force once the alert is
            // closed, so the alert names the folder it refused.
            platform::Alert alert = ErrorAlertForCode(result.code, m_localizer);
            if (!result.reason.empty()) {
                alert.informative = result.reason;
            }
            alert.informative += (alert.informative.empty() ? "" : "\n\n") +
                                 FillPlaceholders(m_localizer.Text("STR_STORAGE_NOT_MOVED"),
                                                  {result.requested, result.inForce});
            m_alerts.RunModal(alert);
        }
        if (done) {
            done(result);
        }
    };
    if (folder.empty() || path.empty()) {
        outcome.code = result::kChangePathFailed;
        outcome.inForce = StorageFolder();
        finish(outcome);
        return;
    }
    // The same guarded step as the web page's: refused while a device syncs
    // or the server is busy, the busy state around the move. It copies the
    // whole storage, so it runs on the worker.
    auto move = [this, path, outcome, finish]() mutable {
        int code = CServerCore::Instance()->RelocateStorage(path);
        if (code == CServerCore::kRelocateNoFolder) {
            code = result::kChangePathFailed;
        }
        outcome.code = code;
        outcome.inForce = StorageFolder();
        if (code == result::kRelocateNoSpace) {
            outcome.reason = CMediaSyncFacade::Instance()->LastMoveFailure();
        }
        if (m_queue != nullptr) {
            m_queue->Post([finish, outcome] { finish(outcome); });
        } else {
            finish(outcome);
        }
    };
    if (m_queue != nullptr) {
        m_worker.Run(std::move(move));
    } else {
        move();
    }
}

int ServiceLibWrapper::ServerState() const {
    return CServerCore::Instance()->GetServerState();
}

void ServiceLibWrapper::StartServer() {
    // The state event tells the menu what became of it. On the worker
    // too, so that it never overtakes a stop asked for before it.
    const auto start = [] { (void)CServerCore::Instance()->EnableMediaSync(true); };
    if (m_queue != nullptr) {
        m_worker.Run(start);
    } else {
        start();
    }
}

void ServiceLibWrapper::StopServer() {
    // A stop waits for every device to let go, up to the connections'
    // deadline: never on the window thread.
    const auto stop = [] { (void)CServerCore::Instance()->EnableMediaSync(false); };
    if (m_queue != nullptr) {
        m_worker.Run(stop);
    } else {
        stop();
    }
}

std::string ServiceLibWrapper::CurrentPin() const {
    return CServerCore::Instance()->GetPINCode();
}

std::string ServiceLibWrapper::ServerName() const {
    return utf16_to_utf8(CServerCore::Instance()->GetServerName());
}

bool ServiceLibWrapper::SetServerName(const std::string& name) {
    if (name.size() > CServerCore::kMaxServerNameBytes) {
        // The core refuses it with the general code; the user is told why.
        Warn("STR_SERVER_NAME_TOO_LONG", "STR_SERVER_NAME_TOO_LONG_INFO",
             {std::to_string(CServerCore::kMaxServerNameBytes), std::to_string(name.size())});
        return false;
    }
    const std::wstring wide = utf8_to_utf16(name);
    // An empty name (or one that is not UTF-8) would leave the server nameless.
    const int code = wide.empty()
                         ? result::kFailed
                         : CServerCore::Instance()->SetServerName(wide);
    ShowErrorDialog(code);
    return code == 0;
}

std::vector<DeviceStructure> ServiceLibWrapper::Devices() const {
    std::vector<DeviceStructure> devices;
    for (const CSyncDevice& device : CMediaSyncFacade::Instance()->GetDevicesInfo()) {
        std::string name;
        try {
            name = utf16_to_utf8(device.name);
        } catch (const std::exception&) {
            // A name UTF-8 cannot carry is shown by its MAC instead.
            name = device.mac;
        }
        devices.emplace_back(std::move(name), device.mac,
                             CServerCore::Instance()->IsReadyForFiles(device.mac));
    }
    return devices;
}

std::string ServiceLibWrapper::FindUnsendable(const std::vector<std::string>& paths,
                                              const std::vector<DeviceStructure>& devices) {
    for (const DeviceStructure& device : devices) {
        if (HoldsTaskSeparator(device.mac())) {
            return device.name();
        }
    }
    for (const std::string& path : paths) {
        if (HoldsTaskSeparator(path)) {
            return path;
        }
    }
    return std::string();
}

bool ServiceLibWrapper::SendFiles(const std::vector<std::string>& paths,
                                  const std::vector<DeviceStructure>& devices) {
    const std::string refused = FindUnsendable(paths, devices);
    if (!refused.empty()) {
        Warn("STR_PATH_NOT_SENDABLE", "STR_PATH_NOT_SENDABLE_INFO", {refused});
        return false;
    }
    std::string error;
    if (!EnsurePendingFolder(error)) {
        m_systemLog.Write("Pening folder wasn't created: " + error);
        Warn("STR_SEND_FILES_FAILED_CREATION_TASK", "", {});
        return false;
    }
    std::vector<std::string> macs;
    for (const DeviceStructure& device : devices) {
        macs.push_back(device.mac());
    }
    if (!WritePendingTaskFile(macs, paths, error)) {
        m_systemLog.Write("Pening file wasn't created: " + error);
        Warn("STR_SEND_FILES_FAILED_CREATION_TASK", "", {});
        return false;
    }
    return true;
}

void ServiceLibWrapper::Warn(const std::string& messageKey, const std::string& informativeKey,
                             const std::vector<std::string>& args) {
    platform::Alert alert;
    alert.style = platform::AlertStyle::Warning;
    alert.message = FillPlaceholders(m_localizer.Text(messageKey), args);
    if (!informativeKey.empty()) {
        alert.informative = FillPlaceholders(m_localizer.Text(informativeKey), args);
    }
    m_alerts.RunModal(alert);
}

void ServiceLibWrapper::ShowErrorDialog(int code) {
    if (code != 0) {
        m_alerts.RunModal(ErrorAlertForCode(code, m_localizer));
    }
}

std::string ServiceLibWrapper::WebSiteAddress() const {
    if (m_webSite != nullptr) {
        WebStartResult web = CServerCore::Instance()->GetWebStartResult();
        if (web.started && !web.address.empty()) {
            return web.address;
        }
    }
    const CDataHttpOptions options = CSettingsManager::GetHttpOptions();
    return options.useSSL ? "https://127.0.0.1:" + std::to_string(options.httpsPort) + "/"
                          : "http://127.0.0.1:" + std::to_string(options.httpPort) + "/";
}

bool ServiceLibWrapper::WebSiteRunning() const {
    return m_webSite == nullptr || CServerCore::Instance()->GetWebStartResult().started;
}

std::string ServiceLibWrapper::WebSiteFailure() const {
    return m_webSite == nullptr ? std::string() : CServerCore::Instance()->GetWebStartResult().failure;
}
