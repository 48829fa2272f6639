#include "server/CServerCore.h"

#include <chrono>
#include <exception>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/SocketHelpers.h"
#include "foundation/TextHelpers.h"
#include "server/EventDispatcher.h"
#include "server/PinCode.h"
#include "server/detail/KernelRandom.h"
#include "server/detail/ServerStateTable.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"

CServerCore* CServerCore::Instance() {
    // Never deleted: the discovery, pending-file and connection threads may
    // still use it while the process exits, and a destroyed mutex or map
    // under them would crash the exit.
    static CServerCore* const instance = new CServerCore();
    return instance;
}

CServerCore::CServerCore()
    : m_fileSurveyor(CFileSurveyor::Instance()),
      m_mainPool(kPoolCapacity),
      m_adminPool(kPoolCapacity),
      m_listenerStartedEvent(OrvessaCreateEvent(nullptr, 1, 0, nullptr)) {
    (void)UpdatePINCode();
}

// ----- Start-up and control -----

bool CServerCore::Run() {
    utils::CAutoLock lock(m_controlSection);
    if (ListenerUp()) {
        return true;
    }
    if (!InitializeSockets()) {
        return false;
    }
    IgnoreBrokenPipeSignal();
    // The store cannot call up into the core; it reports a missing storage
    // folder through this hook.
    CFileSurveyor::SetStorageLostCallback([this](bool lost) { SetStorageLost(lost); });
    m_fileSurveyor->Initialize();
    ReadConfig();
    ReadHttpConfig();
    InitializeAppLang();
    CSettingsManager::UpdateShellExt();
    StartHttpServer();
    TakeServerIdentifier();
    StartServerInitial();
    StartStorageWatch();
    return true;
}

void CServerCore::ReadConfig() {
    const CDataServiceOptions options = CSettingsManager::GetServiceOptions();
    const std::wstring name = CSettingsManager::GetServerName();
    utils::CAutoLock lock(m_stateSection);
    m_mediaSyncOn = options.enable != 0;
    m_servicePort = options.port;
    m_serverName = name;
}

void CServerCore::ReadHttpConfig() {
    StoreUnderState(m_httpOptions, CSettingsManager::GetHttpOptions());
}

void CServerCore::TakeServerIdentifier() {
    // Kept in the settings so it survives restarts: devices recognise the
    // server they paired with by it.
    std::string identifier = CSettingsManager::GetServerIdentifier();
    if (identifier.empty()) {
        identifier = MakeRandomUuid();
        if (identifier.empty()) {
            CVRLog::LogData("Server identifier could not be made: no random source");
        } else if (CSettingsManager::SetServerIdentifier(identifier) != result::kOk) {
            CVRLog::LogData(
                "Server identifier could not be saved; a new one is made at the next start");
        }
    }
    StoreUnderState(m_serverId, identifier);
}

void CServerCore::SaveConfig() {
    CVRLog::LogData("CServerCore::SaveConfig()");
    const CDataServiceOptions options = GetServiceConfig();
    // Nobody acts on a failed save: the running server goes on with the
    // options it holds, and the file keeps the ones it had.
    (void)CSettingsManager::SetServiceOptions(options);
}

int CServerCore::StartServer() {
    if (!MediaSyncOn()) {
        return result::kOk;
    }
    m_fileSurveyor->Initialize();
    if (!StartDiscoveryThread()) {
        return result::kFailed;
    }
    if (!StartPendingFileThread()) {
        return result::kFailed;
    }
    CVRLog::LogData("Server started successfully.");
    // Ready once the listener listens too: a listener still starting makes
    // the same move when it does.
    Move(server_detail::StateEvent::eServing);
    return result::kOk;
}

void CServerCore::StopServer() {
    SaveConfig();
    StopPendingFileThread();
    StopDiscoveryThread();
    Move(server_detail::StateEvent::eStopped);
    TerminateConnections();
    // The transfer dates of files received up to the stop wait in memory
    // for the next settings write; a stop (and the end of the process)
    // must not lose them.
    if (!CSettingsManager::SaveHeldTransferDates()) {
        CVRLog::LogData("StopServer: the devices' transfer dates could not be saved");
    }
    // Digests of files received in a session that ended without its device
    // reporting the sync complete are kept too, so they are not read again
    // after a restart. Nothing is written when nothing changed.
    if (!CFileHashes::Commit()) {
        CVRLog::LogData("StopServer: the hash cache could not be saved");
    }
}

void CServerCore::TerminateConnections() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Again on every round: a connection accepted meanwhile is ended too.
        m_mainPool.TerminateAll();
        WakePendingWaiters();
        if (m_mainPool.WaitUntilEmpty(200)) {
            return;
        }
        if (std::chrono::steady_clock::now() - start >=
            std::chrono::milliseconds(kStopWaitLimitMs)) {
            CVRLog::LogData("StopServer: " + std::to_string(m_mainPool.GetCount()) +
                            " device connections still open; left to end by themselves");
            return;
        }
    }
}

int CServerCore::EnableMediaSync(bool enable) {
    {
        utils::CAutoLock lock(m_stateSection);
        if (m_state == eServerBusy) {
            return result::kServerBusy;
        }
        if (enable == m_mediaSyncOn) {
            return result::kOk;
        }
        m_mediaSyncOn = enable;
    }
    if (enable) {
        SaveConfig();
        return StartServer();
    }
    StopServer();
    return result::kOk;
}

bool CServerCore::Terminate() {
    StopServer();
    return true;
}

void CServerCore::SetServicePortOverride(unsigned port) {
    StoreUnderState(m_portOverride, port);
}

void CServerCore::SetListenOnLoopbackOnly(bool loopbackOnly) {
    StoreUnderState(m_loopbackOnly, loopbackOnly);
}

unsigned CServerCore::GetBoundPort() const {
    return CopyUnderState(m_boundPort);
}

unsigned CServerCore::GetWantedPort() const {
    return CopyUnderState(m_wantedPort);
}

void CServerCore::SetAuthorisationWaitMs(uint32_t milliseconds) {
    StoreUnderState(m_authorisationWaitMs, milliseconds);
}

uint32_t CServerCore::GetAuthorisationWaitMs() const {
    return CopyUnderState(m_authorisationWaitMs);
}

void CServerCore::SetFirstMessageLimits(size_t places, uint32_t waitMs) {
    utils::CAutoLock lock(m_stateSection);
    m_firstMessagePlaces = places;
    m_firstMessageWaitMs = waitMs;
}

void CServerCore::SetPendingTaskWaitMilliseconds(uint32_t milliseconds) {
    StoreUnderState(m_pendingTaskWaitMs, milliseconds);
}

void CServerCore::SetPendingPollIntervalMilliseconds(uint32_t milliseconds) {
    StoreUnderState(m_pendingPollIntervalMs, milliseconds);
}

bool CServerCore::WaitForListener(uint32_t milliseconds) const {
    if (OrvessaWaitForSingleObject(m_listenerStartedEvent, milliseconds) != kOrvessaWaitObject0) {
        return false;
    }
    utils::CAutoLock lock(m_stateSection);
    return m_listenerPhase == ListenerPhase::eListening;
}

// ----- State -----

eServerState CServerCore::GetServerState() const {
    return CopyUnderState(m_state);
}

void CServerCore::Move(server_detail::StateEvent event, eServerState target) {
    utils::CAutoLock lock(m_stateSection);
    server_detail::StateFacts facts;
    facts.mediaSyncOn = m_mediaSyncOn;
    facts.listening = m_listenerPhase == ListenerPhase::eListening;
    facts.syncListEmpty = m_syncList.IsEmpty();
    facts.relocating = m_relocating;
    const eServerState next = server_detail::NextServerState(m_state, event, facts, target);
    if (next == m_state) {
        return;
    }
    // Stored first, so a receiver that reads the state back reads the one
    // it was told of.
    m_state = next;
    EventDispatcher::Instance()->SendServerStateWasChanged(next);
}

bool CServerCore::MediaSyncOn() const {
    return CopyUnderState(m_mediaSyncOn);
}

bool CServerCore::ListenerUp() const {
    utils::CAutoLock lock(m_stateSection);
    return m_listenerPhase != ListenerPhase::eDown;
}

void CServerCore::SetServerState(eServerState state) {
    Move(server_detail::StateEvent::eSet, state);
}

void CServerCore::SetServerIsReady() {
    Move(server_detail::StateEvent::eReady);
}

void CServerCore::SetServerIsStopped() {
    Move(server_detail::StateEvent::eStopped);
}

void CServerCore::SetServerIsBusy(bool busy) {
    Move(busy ? server_detail::StateEvent::eBusy : server_detail::StateEvent::eBusyEnded);
}

void CServerCore::SetServerIsLackOfSpace() {
    Move(server_detail::StateEvent::eLackOfSpace);
}

void CServerCore::SetStorageLost(bool lost) {
    Move(lost ? server_detail::StateEvent::eStorageLost : server_detail::StateEvent::eStorageFound);
}

void CServerCore::CheckStorageFolder() {
    // The look goes to the file system, so it is taken before the lock.
    const bool present = m_fileSurveyor->MainFolderExists();
    Move(present ? server_detail::StateEvent::eStoragePresent
                 : server_detail::StateEvent::eStorageMissing);
}

int CServerCore::AddDeviceToSyncList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_stateSection);
    const int code = m_syncList.AddDeviceToList(device);
    if (code == result::kOk) {
        Move(server_detail::StateEvent::eSyncDeviceAdded);
    }
    return code;
}

void CServerCore::RemoveDeviceFromSyncList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_stateSection);
    m_syncList.RemoveDeviceFromList(device);
    Move(server_detail::StateEvent::eSyncDeviceRemoved);
}

int CServerCore::AddDeviceToBrowseList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_stateSection);
    return m_browseList.AddDeviceToList(device);
}

void CServerCore::RemoveDeviceFromBrowseList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_stateSection);
    m_browseList.RemoveDeviceFromList(device);
}

std::vector<std::wstring> CServerCore::GetCurrentSyncList() const {
    utils::CAutoLock lock(m_stateSection);
    return m_syncList.ListNames();
}

// ----- Identity -----

std::string CServerCore::GetServerID() const {
    return CopyUnderState(m_serverId);
}

std::wstring CServerCore::GetServerName() const {
    return CopyUnderState(m_serverName);
}

int CServerCore::SetServerName(const std::wstring& name) {
    size_t bytes = 0;
    try {
        bytes = utf16_to_utf8(name).size();
    } catch (const std::exception&) {
        CVRLog::LogData("Server name refused: it holds a value that is no character");
        return result::kFailed;
    }
    if (bytes > kMaxServerNameBytes) {
        CVRLog::LogData("Server name of " + std::to_string(bytes) + " bytes refused: at most " +
                        std::to_string(kMaxServerNameBytes));
        return result::kFailed;
    }
    // The name changes in memory only once the settings hold it, and the
    // file is written outside m_stateSection, which every handshake and
    // discovery reply takes; writers wait for one another instead.
    utils::CAutoLock writing(m_controlSection);
    if (name == GetServerName()) {
        return result::kOk;
    }
    const int code = CSettingsManager::SetServerName(name);
    if (code == result::kOk) {
        StoreUnderState(m_serverName, name);
    }
    return code;
}

std::string CServerCore::UpdatePINCode() {
    const std::string pin = MakePinCode();
    StoreUnderState(m_pin, pin);
    AnnouncePin();
    return pin;
}

void CServerCore::SetPinObserver(PinObserver observer) {
    utils::CAutoLock lock(m_controlSection);
    m_pinObserver = std::move(observer);
    m_announcedPin.clear();
    AnnouncePin();
}

void CServerCore::AnnouncePin() {
    // The PIN is read again under the lock that keeps the observer's calls
    // apart rather than passed in: of two threads replacing it at once, the
    // one announcing last might otherwise announce the PIN the other has
    // already replaced.
    utils::CAutoLock lock(m_controlSection);
    if (!m_pinObserver) {
        return;
    }
    const std::string current = GetPINCode();
    if (current == m_announcedPin) {
        return;
    }
    m_announcedPin = current;
    m_pinObserver(current);
}

std::string CServerCore::GetPINCode() const {
    return CopyUnderState(m_pin);
}

bool CServerCore::CheckPINCode(const std::string& pin) const {
    utils::CAutoLock lock(m_stateSection);
    return PinCodesEqual(pin, m_pin);
}

CServerCore::PinCheck CServerCore::CheckPINCodeFrom(const std::string& pin,
                                                    const std::string& peerAddress) {
    const CPinGuard::Clock::time_point now = CPinGuard::Clock::now();
    if (m_pinGuard.IsLockedOut(peerAddress, now)) {
        return PinCheck::eAddressLockedOut;
    }
    if (!m_pinGuard.MayCompare(peerAddress, now)) {
        return PinCheck::ePairingPaused;
    }
    return CheckPINCode(pin) ? PinCheck::eMatch : PinCheck::eWrong;
}

bool CServerCore::CheckPINCode(const std::string& pin, const std::string& peerAddress) {
    return CheckPINCodeFrom(pin, peerAddress) == PinCheck::eMatch;
}

void CServerCore::RecordPinFailure(const std::string& peerAddress) {
    bool budgetSpent = false;
    if (m_pinGuard.RecordFailure(peerAddress, CPinGuard::Clock::now(), &budgetSpent)) {
        CVRLog::LogData("Wrong PIN sent " + std::to_string(CPinGuard::kFailureLimit) +
                        " times from " + peerAddress + "; new devices from it are refused for " +
                        std::to_string(CPinGuard::kLockout.count()) + " s");
        TellPairingRefusal("Pairing refused for " + std::to_string(CPinGuard::kLockout.count()) +
                           " s to new devices from " + peerAddress + ": " +
                           std::to_string(CPinGuard::kFailureLimit) +
                           " wrong PINs; after that, enter the newest PIN");
    }
    if (budgetSpent) {
        // A new PIN makes every guess so far worthless; the value is shown
        // where the PIN is shown, never logged.
        (void)UpdatePINCode();
        const CPinGuard::Budget budget = m_pinGuard.GetBudget();
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        CVRLog::LogData(
            "PIN changed: " + std::to_string(budget.failures) + " wrong PINs within " +
            std::to_string(duration_cast<milliseconds>(budget.window).count() / 1000) +
            " s from all addresses; new devices are refused for " +
            std::to_string(duration_cast<milliseconds>(budget.pause).count() / 1000) + " s");
        TellPairingRefusal(
            "Pairing paused for " +
            std::to_string(duration_cast<milliseconds>(budget.pause).count() / 1000) + " s: " +
            std::to_string(budget.failures) + " wrong PINs from all addresses; the PIN was "
            "replaced");
    }
}

void CServerCore::TellPairingRefusal(const std::string& line) {
    std::shared_ptr<const PairingRefusalObserver> observer;
    {
        utils::CAutoLock lock(m_noticeSection);
        observer = m_refusalObserver;
    }
    if (observer) {
        (*observer)(line);
    }
}

void CServerCore::SetPairingRefusalObserver(PairingRefusalObserver observer) {
    auto held = observer ? std::make_shared<const PairingRefusalObserver>(std::move(observer))
                         : nullptr;
    utils::CAutoLock lock(m_noticeSection);
    m_refusalObserver = std::move(held);
}

std::vector<std::string> CServerCore::PinLockedOutAddresses() const {
    return m_pinGuard.LockedOutPeers(CPinGuard::Clock::now());
}

void CServerCore::NoteDeviceUnlinked(const std::string& mac) {
    // Unlinks are a person's clicks; the bound only keeps a scripted flood
    // from growing the set without end.
    constexpr size_t kMaxRemembered = 1000;
    utils::CAutoLock lock(m_noticeSection);
    if (m_unlinkedMacs.size() < kMaxRemembered) {
        m_unlinkedMacs.insert(mac);
    }
}

bool CServerCore::WasUnlinked(const std::string& mac) const {
    utils::CAutoLock lock(m_noticeSection);
    return m_unlinkedMacs.count(mac) != 0;
}

bool CServerCore::IsPinLockedOut(const std::string& peerAddress) const {
    return m_pinGuard.IsLockedOut(peerAddress, CPinGuard::Clock::now());
}

bool CServerCore::IsPairingPaused() const {
    return m_pinGuard.IsPairingPaused(CPinGuard::Clock::now());
}

void CServerCore::SetPinBudget(const CPinGuard::Budget& budget) {
    m_pinGuard.SetBudget(budget);
}

void CServerCore::ForgetPinFailures() {
    m_pinGuard.Forget();
}

// ----- Options -----

void CServerCore::GetHttpConfig(CDataHttpOptions& options) const {
    options = CopyUnderState(m_httpOptions);
}

CDataServiceOptions CServerCore::GetServiceConfig() const {
    utils::CAutoLock lock(m_stateSection);
    CDataServiceOptions options;
    options.enable = m_mediaSyncOn ? 1 : 0;
    options.port = m_servicePort;
    return options;
}
