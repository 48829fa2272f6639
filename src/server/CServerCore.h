#pragma once
// The process-wide sync server: it owns the TCP listener and its thread,
// hands every accepted connection whose first message is a handshake to one
// of two bounded pools (devices; administration clients), keeps the server
// state and raises its change events, the lists of devices that are syncing
// or browsing, the server name, identifier and the PIN new devices must
// enter, and switches media sync on and off.
//
// For the connection handler: authorise a new device with
//   CServerCore::Instance()->CheckPINCodeFrom(pin, peerAddress)
// which compares nothing while that peer address is locked out or pairing
// is paused, and report a compared PIN that the registry refused (result
// 2003) with RecordPinFailure(peerAddress). Five failures from one address
// within a minute lock it out for a minute; twenty from all addresses
// within ten minutes replace the PIN and pause new pairings for a minute.
//
// Media sync runs two threads of the core beside the device pool: the
// discovery thread answers UDP discovery requests on the port the listener
// bound (CServerCoreDiscovery.cpp), and the pending-file thread reads the
// task files of the "Pending" folder into the pending map, from which the
// pending-push connections take their tasks (CServerCorePending.cpp).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "foundation/UniqueFd.h"
#include "foundation/WorkerThread.h"
#include "protocol/CIncomingConnectionPool.h"
#include "server/IWebSite.h"
#include "server/PendingTaskFile.h"
#include "server/PinGuard.h"
#include "server/ServerState.h"
#include "store/CDataHttpOptions.h"
#include "store/CDataServiceOptions.h"
#include "store/CSyncDevice.h"
#include "store/CSyncDeviceList.h"

class CFileSurveyor;
namespace server_detail {
enum class StateEvent;
}

// Singleton, made on first use and never destroyed: its threads and
// connections may still be running while the process exits.
// Thread-safe, with four locks:
//   m_stateSection    the state and what its moves depend on, the device
//                     lists, the identity, the PIN and the options: held
//                     only for a copy, a comparison or a state move; the
//                     state event is raised while it is held;
//   m_pendingMutex    the pending map; never held while a socket is written
//                     or an event raised;
//   m_controlSection  the starts and stops of the threads (held while the
//                     discovery or pending-file thread is joined, which
//                     never take it), a new name's save, the PIN observer;
//   m_webSection      the web site's start and stop, held across them.
// Lock order: m_controlSection, then m_webSection, then m_stateSection;
// m_controlSection before the discovery and pending-file workers' own
// locks; a pool's lock before m_stateSection and m_pendingMutex (a
// connection's destructor takes them once its pool has let its lock go);
// m_pendingMutex before a connection's terminate lock. m_stateSection and
// m_pendingMutex are never held together, and m_controlSection is never held while
// waiting for a pool to empty or for the listener to end.
class CServerCore {
public:
    // Live connections each pool admits (authorised ones, in the device
    // pool).
    static constexpr int kPoolCapacity = 15;
    // Device connections not yet authorised that one source address may
    // hold at once: a phone may open its browse, sync and pending-push
    // connections together.
    static constexpr size_t kUnauthorisedPerAddress = 4;
    // Device connections not yet authorised, from all addresses together.
    // They hold none of the kPoolCapacity places, which are the authorised
    // devices' alone, so peers that hand-shake and never authorise cannot
    // keep a phone out between its handshake and its authorisation: when
    // these are all taken the address holding the most gives way. Well
    // above the addresses a churning attacker needs to tie with a phone
    // holding one place.
    static constexpr size_t kUnauthorisedPlaces = 64;
    // How long a device connection has from its accept to a completed
    // authorisation; each "busy" answer to its authorisation starts it anew,
    // since the phone then retries on the same connection.
    static constexpr uint32_t kDefaultAuthorisationWaitMs = 30000;
    // The protocol port, and the alternatives tried when the configured one
    // cannot be bound.
    static constexpr unsigned kDefaultServicePort = 33600;

    // The separator line of a task file.
    static const std::wstring strPendingFileDelim;

    static CServerCore* Instance();

    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // ----- Start-up and control -----

    // The start-up sequence: storage check, options, interface language,
    // web server, identifier, listener thread. False only when the socket
    // layer cannot be prepared; everything else is logged and the server
    // runs with what did start. Does nothing while a listener already runs.
    bool Run();

    // Starts media sync: 0, or 1 when a thread could not start (the state is
    // then not set ready). 0 and nothing done while media sync is disabled.
    [[nodiscard]] int StartServer();

    // Stops media sync: saves the service options, stops the pending-file
    // work, sets eServerStopped and ends every device connection. Returns
    // once the device pool is empty, or after kStopWaitLimitMs (logged).
    // REQUIRES: not called on a connection of the device pool.
    void StopServer();

    // 101 while busy; 0 when `enable` is already the stored switch; else the
    // switch is stored and StartServer's result (enabling) or 0 (disabling).
    [[nodiscard]] int EnableMediaSync(bool enable);

    // StopServer, then true.
    bool Terminate();

    // What RelocateStorage gives for an empty folder; no result code, so
    // each caller answers it in its own terms (the web page "ResendData").
    static constexpr int kRelocateNoFolder = -1;

    // The one guarded move of the storage folder, for every caller
    // (administration command, web page, preferences window): 1009 while a
    // device syncs and 101 while the server is busy or another relocation
    // runs, both without changing anything. Otherwise the server is busy
    // for the move and left as SetServerIsBusy(false) leaves it, and the
    // result is kRelocateNoFolder for an empty `folder`, else the code of
    // CMediaSyncFacade::SetMainFolderPath. The tests and the busy state are
    // taken under m_stateSection, so no device starts syncing in between
    // and two relocations never overlap. Runs the copy on the calling
    // thread. REQUIRES: m_stateSection not held by the caller.
    // `makeParents`: the user confirmed that missing parent folders of
    // `folder` may be made (without it such a move gives 1007).
    [[nodiscard]] int RelocateStorage(const std::wstring& folder, bool makeParents = false);

    // ----- Listener settings (set before Run) -----

    // Used in place of the configured service port when not 0 (the
    // executable's --port option). It is not written to the settings, nor
    // is the fall-back port bound when it is taken.
    void SetServicePortOverride(unsigned port);
    // Binds the listener to 127.0.0.1 only instead of every interface.
    void SetListenOnLoopbackOnly(bool loopbackOnly);
    // The port the listener is bound to; 0 until bound.
    unsigned GetBoundPort() const;
    // The port it tried first (the override, else the configured one); a
    // bound port that differs is a fall-back. 0 until bound.
    unsigned GetWantedPort() const;
    // Waits until the listener has bound and listens (true) or has given up
    // or `milliseconds` passed (false).
    bool WaitForListener(uint32_t milliseconds) const;
    // Ends the listener thread and closes the sockets still awaiting their
    // handshake, stops discovery (it answers for the listener's port) and
    // the pending-file thread, then ends every administration connection.
    // Connections of the device pool are left to StopServer. Afterwards Run may
    // start a new listener (the executable calls it at exit; tests between
    // cases).
    void StopListener();

    // ----- State -----

    eServerState GetServerState() const;
    void SetServerState(eServerState state);
    void SetServerIsReady();
    void SetServerIsStopped();
    void SetServerIsBusy(bool busy);
    void SetServerIsLackOfSpace();
    void SetStorageLost(bool lost);
    // Looks at the storage folder (CFileSurveyor::MainFolderExists: the
    // folder with its marker) and moves the state by what it finds: storage
    // lost when it is not there, whatever the state was (stopped included);
    // back from storage lost (ready, or stopped while media sync is off)
    // once it is there again, so a disk mounted again or a folder renamed
    // back is served without a restart. Any other state is kept. Does
    // nothing while a relocation runs, which replaces the folder under its
    // own busy state. The handshake calls it, and a relocation as it ends.
    // REQUIRES: m_stateSection not held by the caller.
    void CheckStorageFolder();

    // ----- The storage watch (CServerCoreStorageWatch.cpp) -----
    //
    // A thread started by Run and joined by StopListener looks at the
    // storage folder at once and then every storage-watch interval: its
    // presence with its marker (CheckStorageFolder) and its free space, so
    // a disk unmounted, a folder renamed or a full disk show in the state
    // (and so on the site, the status icon and menu, a notification, the
    // log) without waiting for a phone, and clear again by themselves.

    // Free space below which the storage counts as out of space, and the
    // space at which a watch that said so takes it back.
    static constexpr unsigned long long kLowSpaceBytes = 16ull * 1024 * 1024;
    static constexpr unsigned long long kEnoughSpaceBytes = 32ull * 1024 * 1024;
    static constexpr uint32_t kDefaultStorageWatchIntervalMs = 2000;
    // Tests shorten it; takes effect at the next pause.
    void SetStorageWatchIntervalMilliseconds(uint32_t milliseconds);
    // Makes the watch look now (a write into the storage failed).
    void WakeStorageWatch();
    // One look, on the calling thread (the watch's own work).
    void WatchStorageOnce();

    // 0, or 2005 when a device of the same MAC is listed (nothing changes).
    [[nodiscard]] int AddDeviceToSyncList(const CSyncDevice& device);
    void RemoveDeviceFromSyncList(const CSyncDevice& device);
    [[nodiscard]] int AddDeviceToBrowseList(const CSyncDevice& device);
    void RemoveDeviceFromBrowseList(const CSyncDevice& device);
    // Names of the syncing devices, in list order.
    std::vector<std::wstring> GetCurrentSyncList() const;

    // Devices with an open pending-push connection: 0, or 2005 when the MAC
    // already has an entry. Removing drops the entry with whatever is still
    // queued in it.
    [[nodiscard]] int AddDeviceToPendingList(const CSyncDevice& device);
    void RemoveDeviceFromPendingList(const CSyncDevice& device);
    bool IsDeviceInPendingList(const std::string& mac) const;

    enum class PendingWait { eTask, eNothing, eTerminated };
    // For the pending-push connection of `mac`: takes the oldest path list
    // queued for it into `paths` (eTask), waiting up to the pending wait
    // for one to arrive. eNothing when none came in time (or the MAC has no
    // entry); eTerminated as soon as `giveUp` answers true (the connection
    // is being stopped or its device has gone). `giveUp` is asked under the
    // pending mutex, at every wake-up and at least five times a second, so
    // it must be quick and must not take the pending mutex.
    PendingWait TakePendingPaths(const std::string& mac, const std::function<bool()>& giveUp,
                                 std::vector<std::wstring>& paths);
    // How many pending-push connections are inside TakePendingPaths now
    // (tests wait for a connection to be waiting before they queue).
    size_t PendingWaiters() const;

    // ----- Time settings (tests shorten them) -----

    static constexpr uint32_t kDefaultPendingTaskWaitMs = 10000;
    static constexpr uint32_t kDefaultPendingPollIntervalMs = 1000;
    // How long a pending-push connection waits for a task before it tells
    // the device that nothing is pending.
    void SetPendingTaskWaitMilliseconds(uint32_t milliseconds);
    // The pause between two looks into the "Pending" folder. Takes effect
    // at the next pause.
    void SetPendingPollIntervalMilliseconds(uint32_t milliseconds);

    // ----- Identity -----

    // The installation's identifier (a UUID text), empty before Run.
    std::string GetServerID() const;
    std::wstring GetServerName() const;
    // The longest server name, in bytes of UTF-8: a name a person types,
    // which keeps a discovery reply one small datagram.
    static constexpr size_t kMaxServerNameBytes = 255;
    // 0 when unchanged; 1 (nothing changed) when `name` is longer than
    // kMaxServerNameBytes in UTF-8; otherwise the settings' code (0, and
    // the core holds the new name; 1002, and it keeps the one it had, as
    // the settings do).
    [[nodiscard]] int SetServerName(const std::wstring& name);

    // Makes, holds and returns a new PIN: four decimal digits, the first
    // never "0", drawn from the kernel's random source. Every new PIN goes
    // through here, so the PIN observer hears of each one.
    std::string UpdatePINCode();
    // Called with the current PIN after every new PIN, on the thread that
    // made it, under m_controlSection (not the lock that handshakes take);
    // at once with the current PIN when it is set. Calls never overlap, and
    // each passes the PIN current at that moment (a PIN replaced meanwhile
    // is not passed), so the last call always names the PIN that pairs. An
    // empty observer removes it. It must not wait for another thread that
    // starts or stops the server's threads or renames the server.
    using PinObserver = std::function<void(const std::string& pin)>;
    void SetPinObserver(PinObserver observer);
    // The PIN to show the user (a copy of the current one).
    std::string GetPINCode() const;
    // True when `pin` equals the current PIN (compared in constant time).
    bool CheckPINCode(const std::string& pin) const;
    // What a PIN from a peer came to.
    enum class PinCheck {
        eMatch,
        eWrong,
        // Not compared: the address sent too many wrong PINs lately.
        eAddressLockedOut,
        // Not compared: new pairings wait after the PIN was replaced.
        ePairingPaused,
    };
    // Compares `pin` unless `peerAddress` is locked out or pairing is
    // paused (see CPinGuard::MayCompare).
    PinCheck CheckPINCodeFrom(const std::string& pin, const std::string& peerAddress);
    // True exactly when CheckPINCodeFrom gives eMatch.
    bool CheckPINCode(const std::string& pin, const std::string& peerAddress);
    // Counts one compared PIN from `peerAddress` that the registry refused
    // (a new device's authorisation). When it spends the budget of all
    // addresses, the PIN is replaced through UpdatePINCode (the PIN
    // observer hears of it; the log says only that it changed).
    void RecordPinFailure(const std::string& peerAddress);
    bool IsPinLockedOut(const std::string& peerAddress) const;
    bool IsPairingPaused() const;
    // Whether the device of `mac` has a connection open to take files sent
    // to it (a send queued now reaches it). Takes m_pendingMutex.
    bool IsReadyForFiles(const std::string& mac) const;
    // The addresses whose new devices are refused now after wrong PINs.
    std::vector<std::string> PinLockedOutAddresses() const;
    // Called with one line for the person at the server each time an
    // address is locked out or pairing is paused (the terminal shows it),
    // on the thread that counted the failure; no lock of the core is held.
    // An empty observer removes it.
    using PairingRefusalObserver = std::function<void(const std::string& line)>;
    void SetPairingRefusalObserver(PairingRefusalObserver observer);
    // Remembers, for this run, that the device of `mac` was unlinked, so
    // that its next authorisation is told so rather than only "Bad PIN".
    void NoteDeviceUnlinked(const std::string& mac);
    bool WasUnlinked(const std::string& mac) const;
    // The budget of wrong PINs from all addresses (tests shorten it).
    void SetPinBudget(const CPinGuard::Budget& budget);
    // Forgets every wrong PIN counted so far, with its lock-outs and pause
    // (tests start each case afresh).
    void ForgetPinFailures();

    // ----- Web administration site (CServerCoreWebSite.cpp) -----

    // The site Run starts with the HTTP options it read; null for none.
    // It must outlive the core's use of it. Call before Run.
    void SetWebSite(IWebSite* site);
    // What the site's start in Run gave (not started, no failure text,
    // before Run or without a site).
    WebStartResult GetWebStartResult() const;
    // Stops the site and ends its sessions; nothing when it does not run.
    // Waits for the site's requests in progress, so it must not be called
    // from one of them.
    void StopHttpServer();
    // Takes new web options: 0 when they equal the held ones; 4001 when a
    // port is outside 1..65535, or differs from both held ports and cannot
    // be bound on every interface just now; otherwise holds them (an empty
    // login name also empties the password, so the default pair applies),
    // 1002 when they cannot be saved, else restarts the site with them:
    // 0, or 4003 when it did not start (the reason in GetWebStartResult).
    // Waits for the site's requests, so it must not be called from one.
    [[nodiscard]] int SetHttpConfig(const CDataHttpOptions& options);
    // Stores the held web options in the settings: 0 or 1002.
    [[nodiscard]] int SaveHttpConfig();
    // Whether the registered site could use `certificate` for TLS; false
    // without a site.
    bool CheckCertificate(const CDataCertInfo& certificate) const;
    // The web login page changed the login pair (and saved it): the held
    // options follow, so a later restart or save keeps the new pair.
    void NoteWebLoginChanged(const std::wstring& name, const std::wstring& password);

    // ----- Options -----

    void GetHttpConfig(CDataHttpOptions& options) const;
    // The media-sync switch and the service port the core holds.
    CDataServiceOptions GetServiceConfig() const;

    // ----- Pools (the listener fills them; tests look at them) -----

    CIncomingConnectionPool& GetMainPool() { return m_mainPool; }
    CIncomingConnectionPool& GetAdminPool() { return m_adminPool; }

    // Who an accepted socket came from, and when.
    struct AcceptedPeer {
        std::string address;  // numeric, as the log and the pools know it
        bool loopback = false;
        std::chrono::steady_clock::time_point acceptedAt;
    };

    // The authorisation deadline of connections handed over from now on
    // (tests shorten it).
    void SetAuthorisationWaitMs(uint32_t milliseconds);
    uint32_t GetAuthorisationWaitMs() const;
    // The places for connections awaiting their first message, and how
    // long each may wait for it, of a listener started from now on; 0, the
    // default, for as many places as the descriptors allow, up to 1,024,
    // and 2 s (tests take fewer places and a longer wait).
    void SetFirstMessageLimits(size_t places, uint32_t waitMs);

    // The longest StopServer waits for the device pool to empty: beyond the
    // transport's stall limit, so a peer that stopped reading has failed
    // its send by then.
    static constexpr uint32_t kStopWaitLimitMs = 40000;

private:
    CServerCore();
    ~CServerCore() = default;

    void ReadConfig();
    void ReadHttpConfig();
    static void InitializeAppLang();
    void StartHttpServer();
    void TakeServerIdentifier();
    void StartServerInitial();
    void SaveConfig();
    // Hands the current PIN to the observer when it has not had it yet.
    void AnnouncePin();
    // Hands `line` to the pairing refusal observer, if there is one.
    void TellPairingRefusal(const std::string& line);
    bool StartDiscoveryThread();
    bool StartPendingFileThread();
    void StopPendingFileThread();
    // Ends the discovery thread, joins it and closes its socket.
    void StopDiscoveryThread();
    void TerminateConnections();
    // Wakes every pending-push connection waiting for a task, so one that
    // is being terminated ends at once.
    void WakePendingWaiters();

    // The one way the state moves: under m_stateSection, to what the
    // transition table (detail/ServerStateTable.h) gives for `event` from
    // the state and the facts beside it; `target` is the state eSet asks
    // for. A change is stored, then announced while the lock is still held,
    // so receivers hear the moves in their order (and must only post their
    // work elsewhere). Callers may hold m_stateSection.
    void Move(server_detail::StateEvent event, eServerState target = eServerStopped);
    bool MediaSyncOn() const;
    // Whether a listener runs (starting or listening).
    bool ListenerUp() const;
    // A copy of a member guarded by m_stateSection, and a new value for
    // one, each under the lock.
    template <typename T>
    T CopyUnderState(const T& member) const {
        utils::CAutoLock lock(m_stateSection);
        return member;
    }
    template <typename T>
    void StoreUnderState(T& member, const T& value) {
        utils::CAutoLock lock(m_stateSection);
        member = value;
    }

    // Listener thread (CServerCoreListener.cpp).
    static uint32_t MainThreadFunc(void* core);
    bool BindSocketPort();
    void ListenLoop();
    void FinishListenerStart(bool listening);
    // Takes the accepted socket whose handshake frame is complete in its
    // first `count` bytes; hands it to a pool or closes it.
    void HandOver(utils::CUniqueFd socket, char* bytes, int count, const AcceptedPeer& peer);

    // Discovery thread (CServerCoreDiscovery.cpp).
    static uint32_t UDPThreadFunc(void* core);
    // Makes and binds m_discoverySocket. REQUIRES: m_controlSection held.
    bool BindUDPPort();
    void DiscoveryLoop();
    // Logs the failed `call` with `error` and pauses: true when discovery
    // must end (a stop woke the pause, or the server state reads stopped).
    bool DiscoveryFailureEnds(const char* call, int error);

    // Storage watch thread (CServerCoreStorageWatch.cpp).
    void StartStorageWatch();
    void StopStorageWatch();
    static uint32_t StorageWatchThreadFunc(void* core);
    void StorageWatchLoop();

    // Pending-file thread (CServerCorePending.cpp).
    static uint32_t PendingThreadFunc(void* core);
    void PendingLoop();
    // One look into the "Pending" folder `folder`.
    void ReadPendingFolder(const std::string& folder);
    // Reads, queues and deletes the task file `name` of the open folder.
    void HandleTaskFile(int folderFd, const std::string& folder, const std::string& name);
    // Queues `task` for its connected devices and reports the others.
    void QueuePendingTask(const PendingTask& task);

    // Set at construction.
    CFileSurveyor* const m_fileSurveyor;
    CIncomingConnectionPool m_mainPool;
    CIncomingConnectionPool m_adminPool;
    // Set by the listener once it listens or gives up; reset by Run.
    OrvessaEventHandle m_listenerStartedEvent;

    // Guarded by m_controlSection: the starts and stops of the threads and
    // what they are started with. Each thread is woken and joined by its
    // Stop (CWorkerThread); the listener's is stopped without
    // m_controlSection, which the listener takes to start the other two.
    // It also keeps the core's slow writers one at a time: a new server
    // name is saved, and the PIN observer called, under it.
    mutable utils::CAutoSection m_controlSection;
    CWorkerThread m_listener;
    CWorkerThread m_discovery;
    // The socket the discovery thread reads: made before it starts and
    // kept open until it has been joined, so the thread reads it without
    // the lock.
    utils::CUniqueFd m_discoverySocket;
    CWorkerThread m_pending;
    PinObserver m_pinObserver;
    std::string m_announcedPin;

    // Guarded by m_noticeSection, a leaf lock held only for a copy. The
    // observer is shared with the call in progress, so it is called outside
    // the lock and a replacement never ends it midway.
    mutable utils::CAutoSection m_noticeSection;
    std::shared_ptr<const PairingRefusalObserver> m_refusalObserver;
    std::set<std::string> m_unlinkedMacs;

    // Listener thread only, once Run has started it.
    utils::CUniqueFd m_listenerSocket;

    // Held across the site's start and stop, which it keeps apart; taken
    // after m_controlSection (Run), never before it. A stop waits for the
    // site's requests, which may take m_controlSection (a page switching
    // media sync), so a stop never holds m_controlSection.
    utils::CAutoSection m_webSection;

    // Guarded by m_stateSection, held only for a copy, a comparison or a
    // move of the state. The state and the facts its transitions depend
    // on:
    mutable utils::CAutoSection m_stateSection;
    eServerState m_state = eServerStopped;
    // The media-sync switch (the service options' "enable").
    bool m_mediaSyncOn = true;
    // eStarting from Run's start of the listener until it listens
    // (eListening) or gives up; eDown again once its loop has ended.
    enum class ListenerPhase { eDown, eStarting, eListening };
    ListenerPhase m_listenerPhase = ListenerPhase::eDown;
    // Set by RelocateStorage for the whole move, whatever the state does
    // meanwhile (a stop, a storage report), so a second one is refused.
    bool m_relocating = false;
    CSyncDeviceList m_syncList;
    CSyncDeviceList m_browseList;
    // Who the server is:
    std::string m_serverId;
    std::wstring m_serverName;
    std::string m_pin;
    // Where it listens: the service port (moved by the listener when it
    // falls back), the port given for this run and the loopback switch (set
    // before Run), and the port bound (0 while none is).
    unsigned m_servicePort = kDefaultServicePort;
    unsigned m_portOverride = 0;
    bool m_loopbackOnly = false;
    unsigned m_boundPort = 0;
    unsigned m_wantedPort = 0;
    // The web site and its options.
    CDataHttpOptions m_httpOptions;
    IWebSite* m_webSite = nullptr;
    WebStartResult m_webStart;
    // Time settings.
    uint32_t m_authorisationWaitMs = kDefaultAuthorisationWaitMs;
    size_t m_firstMessagePlaces = 0;
    uint32_t m_firstMessageWaitMs = 0;
    uint32_t m_pendingTaskWaitMs = kDefaultPendingTaskWaitMs;
    uint32_t m_pendingPollIntervalMs = kDefaultPendingPollIntervalMs;

    // Guarded by m_pendingMutex. Queues of path lists per device with an
    // open pending-push connection; filled by the pending-file thread. A
    // plain mutex, not a CAutoSection, because the pending-push connections
    // wait on m_pendingCondition with it.
    mutable std::mutex m_pendingMutex;
    std::condition_variable m_pendingCondition;
    std::map<std::string, std::queue<std::vector<std::wstring>>> m_pendingMap;
    size_t m_pendingWaiters = 0;

    // Pending-file thread only: task files that were handled but could not
    // be deleted (device and inode), so they are not pushed again.
    std::set<std::pair<uint64_t, uint64_t>> m_undeletableTaskFiles;

    // Thread-safe on its own.
    CPinGuard m_pinGuard;

    // Guarded by m_watchMutex (a plain mutex: the watch waits on
    // m_watchCondition with it). Never held with m_stateSection.
    std::mutex m_watchMutex;
    std::condition_variable m_watchCondition;
    bool m_watchStop = false;
    bool m_watchKick = false;
    uint32_t m_watchIntervalMs = kDefaultStorageWatchIntervalMs;
    // Started by Run under m_controlSection, stopped by StopListener: the
    // stop sets m_watchStop (which ends the wait on m_watchCondition), then
    // wakes and joins the worker.
    CWorkerThread m_watchThread;
    // Watch thread only (and WatchStorageOnce's callers, one at a time
    // under m_watchOnce): what the last look found, so that each change is
    // logged once.
    std::mutex m_watchOnce;
    bool m_watchSawMissing = false;
    bool m_watchSetLowSpace = false;
};
