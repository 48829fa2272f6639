// The listener thread: binds the service port (with its fall-backs),
// accepts connections and waits for each one's first message without ever
// blocking on a single client: every socket still awaiting its handshake
// sits in one poll() beside the listening socket, each with its own
// deadline. A socket whose handshake frame has fully arrived is handed to a
// pool (CServerCoreHandOver.cpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/SocketHelpers.h"
#include "protocol/GiveWay.h"
#include "server/CServerCore.h"
#include "server/detail/ErrorText.h"
#include "server/detail/HandshakeFrame.h"
#include "server/detail/KernelRandom.h"
#include "server/detail/ServerStateTable.h"

namespace {

using Clock = std::chrono::steady_clock;
using server_detail::ErrorSuffix;

// How long an accepted socket may take to send its whole first message. A
// phone sends its handshake as soon as it has connected; two seconds leave
// room for a few lost segments on a poor network, and bound what one quiet
// socket costs: to keep every place taken, a host must connect about
// places / 2 times a second.
constexpr std::chrono::milliseconds kHandshakeWait{2000};
// Sockets awaiting their first message at once. Each costs a descriptor
// and an entry of the listener's poll(), nothing more, so there are many:
// quiet sockets from a thousand addresses leave room for phones, and
// filling them all takes some five hundred connects a second. When they
// are full, a newcomer takes the place of the oldest socket of an address
// drawn at random among those holding the most (GiveWay.h).
constexpr size_t kMostAwaitingHandshake = 1024;
// Fewer when the process may not open enough descriptors: half of what
// is left after the rest of the server (its device and web connections,
// their files, the rendition helpers) has taken its reserve.
constexpr size_t kFewestAwaitingHandshake = 64;
constexpr size_t kDescriptorReserve = 512;
// Sockets one source address may have awaiting their handshake; a further
// one from it takes the place of that address's oldest, so one peer cannot
// hold the listener, nor keep out a device that shares its address.
constexpr size_t kMaxAwaitingHandshakePerAddress = 8;
// Connections taken from the accept queue at one wake-up, so a burst of
// connects costs one pass over the poll set, not one pass each.
constexpr int kAcceptsPerWake = 64;
// Pause after an accept error caused by a shortage (descriptors, memory),
// so the loop does not spin while the shortage lasts.
constexpr uint32_t kAcceptRetryPauseMs = 100;
constexpr int kListenBacklog = 666;

const unsigned kFallbackPorts[] = {33600, 33601, 33602};

struct AwaitingHandshake {
    utils::CUniqueFd socket;
    Clock::time_point deadline;
    CServerCore::AcceptedPeer peer;
};

bool IsLoopbackAddress(const sockaddr_in& address) {
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

std::string NumericAddress(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return std::string();
    }
    return text;
}

// Makes room in `awaiting` for `newcomer` by the rule of who gives way
// (GiveWay.h): false when the newcomer is the one refused.
bool MakeRoomForNewcomer(std::vector<AwaitingHandshake>& awaiting,
                         const CServerCore::AcceptedPeer& newcomer, size_t capacity,
                         std::minstd_rand& random) {
    if (awaiting.size() < capacity &&
        std::count_if(awaiting.begin(), awaiting.end(), [&](const AwaitingHandshake& entry) {
            return entry.peer.address == newcomer.address;
        }) < static_cast<long>(kMaxAwaitingHandshakePerAddress)) {
        return true;  // the common case, without building the holdings
    }
    std::vector<WaitingPlace> places;
    places.reserve(awaiting.size());
    for (const AwaitingHandshake& entry : awaiting) {
        places.push_back({entry.peer.address, entry.peer.acceptedAt});
    }
    const GiveWay giveWay =
        ChooseWhoGivesWay(places, {newcomer.address, newcomer.acceptedAt},
                          kMaxAwaitingHandshakePerAddress, capacity, TieBreak::eAtRandom, random());
    switch (giveWay.kind) {
        case GiveWay::Kind::eNobody:
            return true;
        case GiveWay::Kind::ePlace:
            CVRLog::LogData("No handshake yet from " + awaiting[giveWay.place].peer.address +
                            (giveWay.shareReached
                                 ? ", which holds its share, while it connects again"
                                 : " while all " + std::to_string(capacity) +
                                       " places for connections awaiting their first message "
                                       "are taken and it holds the most") +
                            "; its oldest connection closed");
            awaiting.erase(awaiting.begin() + static_cast<long>(giveWay.place));
            return true;
        case GiveWay::Kind::eNewcomer:
            break;
    }
    CVRLog::LogData("Connection from " + newcomer.address + " closed: all " +
                    std::to_string(capacity) +
                    " places for connections awaiting their first message are taken, and it "
                    "was drawn among the addresses holding the most");
    return false;
}

// Errors after which accept() may well succeed next time.
bool IsTransientAcceptError(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
        // Linux hands pending network errors of the new socket to accept();
        // its manual asks to treat them like EAGAIN.
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

bool IsShortageError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

void SetLowWater(int fd, size_t bytes) {
    // poll() reports the socket readable only once this many bytes are
    // there, so a frame arriving in pieces costs no busy wake-ups.
    const int value = static_cast<int>(bytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) != 0) {
        CVRLog::LogData("setsockopt(SO_RCVLOWAT) failed" + ErrorSuffix(errno) + "; ignored");
    }
}


// A seed for the draws of who gives way; the clock when the kernel's
// random source fails, which only makes the draws easier to guess.
uint32_t RandomSeed() {
    uint32_t seed = 0;
    if (!FillKernelRandom(&seed, sizeof seed)) {
        seed = static_cast<uint32_t>(Clock::now().time_since_epoch().count());
    }
    return seed;
}

// Takes what waits in the accept queue, up to kAcceptsPerWake, into the
// places awaiting a first message. False when accept() failed for good,
// which ends the listener.
bool AcceptNewcomers(int listener, std::vector<AwaitingHandshake>& awaiting, size_t places,
                     std::chrono::milliseconds wait, std::minstd_rand& random) {
    for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        utils::CUniqueFd accepted(::accept4(listener, reinterpret_cast<sockaddr*>(&peer),
                                            &peerLength, SOCK_CLOEXEC));
        const int acceptError = errno;
        if (!accepted.IsValid() && (acceptError == EAGAIN || acceptError == EWOULDBLOCK)) {
            return true;  // the queue is empty, or the client gave up before we took it
        }
        CVRLog::LogData("Client is trying to connect.");
        if (!accepted.IsValid()) {
            if (!IsTransientAcceptError(acceptError)) {
                CVRLog::LogData("Error socket accept" + ErrorSuffix(acceptError));
                return false;
            }
            // A client that gave up (ECONNABORTED) or a signal is routine;
            // anything else is logged, and a shortage gets a pause so the
            // loop does not spin while it lasts.
            if (acceptError != ECONNABORTED && acceptError != EINTR) {
                CVRLog::LogData("Error socket accept" + ErrorSuffix(acceptError) +
                                "; retrying");
                OrvessaSleep(IsShortageError(acceptError) ? kAcceptRetryPauseMs
                                                          : kAcceptRetryPauseMs / 10);
                return true;
            }
            continue;
        }
        AwaitingHandshake entry;
        entry.peer.address = peer.sin_family == AF_INET ? NumericAddress(peer) : std::string();
        entry.peer.loopback = peer.sin_family == AF_INET && IsLoopbackAddress(peer);
        entry.peer.acceptedAt = Clock::now();
        if (!MakeRoomForNewcomer(awaiting, entry.peer, places, random)) {
            continue;  // `accepted` closes here
        }
        entry.socket = std::move(accepted);
        entry.deadline = entry.peer.acceptedAt + wait;
        awaiting.push_back(std::move(entry));
    }
    return true;
}
}  // namespace

uint32_t CServerCore::MainThreadFunc(void* core) {
    static_cast<CServerCore*>(core)->ListenLoop();
    return 0;
}

bool CServerCore::BindSocketPort() {
    utils::CUniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.IsValid()) {
        CVRLog::LogData("Failed to create listener socket." + ErrorSuffix(errno));
        return false;
    }
    unsigned override = 0;
    unsigned configured = 0;
    bool loopbackOnly = false;
    {
        utils::CAutoLock lock(m_stateSection);
        override = m_portOverride;
        configured = override != 0 ? override : m_servicePort;
        loopbackOnly = m_loopbackOnly;
    }
    std::vector<unsigned> candidates{configured};
    candidates.insert(candidates.end(), std::begin(kFallbackPorts), std::end(kFallbackPorts));
    unsigned bound = 0;
    for (const unsigned port : candidates) {
        const int one = 1;
        if (::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            CVRLog::LogData("setsockopt() error." + ErrorSuffix(errno));
        }
        if (port == 0 || port > 65535) {
            CVRLog::LogData("Failed to bind listener socket. Port " + std::to_string(port) +
                            " is not a TCP port");
            continue;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            bound = port;
            break;
        }
        CVRLog::LogData("Failed to bind listener socket. Port " + std::to_string(port) +
                        ErrorSuffix(errno));
    }
    if (bound == 0) {
        return false;
    }
    if (bound != configured && override != 0) {
        // A port given for this run is never saved, and neither is what
        // stood in for it: the stored port stays for the next start.
        CVRLog::LogData("Binded to alternative port: " + std::to_string(bound) +
                        " (for this run only; the port given for the run was taken)");
    } else if (bound != configured) {
        CVRLog::LogData("Binded to alternative port: " + std::to_string(bound));
        // The next start tries this port first, and discovery answers on it.
        StoreUnderState(m_servicePort, bound);
        SaveConfig();
    }
    StoreUnderState(m_wantedPort, configured);
    StoreUnderState(m_boundPort, bound);
    m_listenerSocket = std::move(listener);
    return true;
}

void CServerCore::FinishListenerStart(bool listening) {
    {
        utils::CAutoLock lock(m_stateSection);
        // Down before the start is reported, so a Run that follows the
        // report starts a new listener rather than taking this one for live.
        m_listenerPhase = listening ? ListenerPhase::eListening : ListenerPhase::eDown;
        if (!listening) {
            m_boundPort = 0;
        }
        // Ready when media sync is on too: a start of media sync still
        // under way makes the same move once it is.
        Move(server_detail::StateEvent::eServing);
    }
    (void)OrvessaSetEvent(m_listenerStartedEvent);
}

void CServerCore::ListenLoop() {
    const int wakeFd = m_listener.WakeFd();
    bool started = BindSocketPort();
    if (started && ::listen(m_listenerSocket.Get(), kListenBacklog) != 0) {
        CVRLog::LogData("Failed to listen socket." + ErrorSuffix(GetSocketErrorCode()));
        started = false;
    }
    if (started && MediaSyncOn()) {
        started = StartDiscoveryThread() && StartPendingFileThread();
    }
    if (!started) {
        m_listenerSocket.Reset();
        FinishListenerStart(false);
        return;
    }
    FinishListenerStart(true);
    // Everything the accept loop logs is about peers nobody has authorised
    // yet: a flood of connects shares one log budget.
    const CVRLog::CFloodScope untrusted(CVRLog::kUntrustedPeers);

    // As many places as descriptors allow; tests may set fewer.
    const unsigned long descriptors =
        RaiseDescriptorLimit(kDescriptorReserve + 4 * kMostAwaitingHandshake);
    size_t places = std::min(kMostAwaitingHandshake,
                             std::max(kFewestAwaitingHandshake,
                                      descriptors > kDescriptorReserve
                                          ? (descriptors - kDescriptorReserve) / 2
                                          : size_t{0}));
    const size_t placesForTests = CopyUnderState(m_firstMessagePlaces);
    const uint32_t waitForTests = CopyUnderState(m_firstMessageWaitMs);
    const std::chrono::milliseconds wait =
        waitForTests != 0 ? std::chrono::milliseconds(waitForTests) : kHandshakeWait;
    if (placesForTests != 0) {
        places = placesForTests;
    } else if (places < kMostAwaitingHandshake) {
        CVRLog::LogData("The process may open " + std::to_string(descriptors) +
                        " descriptors: " + std::to_string(places) +
                        " places for connections awaiting their first message");
    }
    std::minstd_rand random(RandomSeed());

    std::vector<AwaitingHandshake> awaiting;
    awaiting.reserve(places);
    std::vector<pollfd> fds;
    char peeked[kMaxHandshakeFrame];
    for (;;) {
        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({m_listenerSocket.Get(), POLLIN, 0});
        Clock::time_point earliest = Clock::time_point::max();
        for (const AwaitingHandshake& entry : awaiting) {
            fds.push_back({entry.socket.Get(), static_cast<short>(POLLIN | POLLRDHUP), 0});
            earliest = std::min(earliest, entry.deadline);
        }
        int timeoutMs = -1;
        if (!awaiting.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                earliest - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, left.count() + 1));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            CVRLog::LogData("Listener poll failed" + ErrorSuffix(errno));
            break;
        }
        if (fds[0].revents != 0) {
            break;  // StopListener
        }

        // Settle the sockets awaiting their handshake; walk backwards so a
        // removal keeps the remaining indices in step with fds.
        const Clock::time_point now = Clock::now();
        for (size_t i = awaiting.size(); i-- > 0;) {
            const short revents = fds[i + 2].revents;
            AwaitingHandshake& entry = awaiting[i];
            if (revents == 0) {
                if (now >= entry.deadline) {
                    CVRLog::LogData("No handshake within " + std::to_string(wait.count()) +
                                    " ms; connection closed");
                    awaiting.erase(awaiting.begin() + static_cast<long>(i));
                }
                continue;
            }
            const ssize_t count =
                ::recv(entry.socket.Get(), peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            const bool peerClosed = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
            const HandshakeFrameCheck check = CheckHandshakeFrame(
                peeked, count < 0 ? 0 : static_cast<size_t>(count), peerClosed || count <= 0);
            if (check.status == HandshakeFrameStatus::eNeedMore) {
                SetLowWater(entry.socket.Get(), check.needed);
                continue;
            }
            AwaitingHandshake settled = std::move(entry);
            awaiting.erase(awaiting.begin() + static_cast<long>(i));
            if (check.status == HandshakeFrameStatus::eRefuse) {
                CVRLog::LogData("First message is not a complete handshake within " +
                                std::to_string(kMaxHandshakeFrame) +
                                " bytes; connection closed");
                continue;
            }
            SetLowWater(settled.socket.Get(), 1);
            HandOver(std::move(settled.socket), peeked, static_cast<int>(check.needed),
                     settled.peer);
        }

        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        if (!AcceptNewcomers(m_listenerSocket.Get(), awaiting, places, wait, random)) {
            break;
        }
    }
    // Sockets still awaiting their handshake close with `awaiting`.
    m_listenerSocket.Reset();
    utils::CAutoLock lock(m_stateSection);
    m_boundPort = 0;
    m_listenerPhase = ListenerPhase::eDown;
}

void CServerCore::StartServerInitial() {
    // REQUIRES: m_controlSection held (Run).
    StoreUnderState(m_listenerPhase, ListenerPhase::eStarting);
    (void)OrvessaResetEvent(m_listenerStartedEvent);
    switch (m_listener.Start(&CServerCore::MainThreadFunc, this)) {
        case CWorkerThread::StartResult::eStarted:
            CVRLog::LogData("Listener thread is initiated successfully.");
            return;
        case CWorkerThread::StartResult::eNoWakeUp:
            CVRLog::LogData("Listener wake-up pipe not made" + ErrorSuffix(errno));
            break;
        case CWorkerThread::StartResult::eNoThread:
            break;
    }
    FinishListenerStart(false);
}

void CServerCore::StopListener() {
    // Without m_controlSection: a listener still starting takes it to start
    // discovery and the pending-file thread.
    m_listener.Stop();
    // Discovery answers for the listener's port, and the pending-file thread
    // was started with it: both are joined here, so nothing of them runs on
    // while the process exits; the next listener starts them again.
    StopDiscoveryThread();
    StopPendingFileThread();
    StopStorageWatch();
    m_adminPool.TerminateAll();
    if (!m_adminPool.WaitUntilEmpty(kStopWaitLimitMs)) {
        CVRLog::LogData("StopListener: administration connections still open; left to end");
    }
}
