#include "protocol/CIncomingConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <random>

#include "foundation/CVRLog.h"
#include "foundation/MemoryRelease.h"
#include "foundation/SocketHelpers.h"
#include "protocol/CIncomingConnectionPool.h"

namespace {

// Five digits, never starting with 0, that do not repeat for the next 90,000
// connections of the process: a random start mixed with a counter stepped by
// a prime that shares no factor with 90,000. No reseeding of rand(), which
// would hand two connections of the same second the same name.
std::string MakeConnectionDigits() {
    static const uint32_t start = std::random_device{}() % 90000u;
    static std::atomic<uint32_t> counter{0};
    const uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const uint32_t value = 10000u + static_cast<uint32_t>(
                                        (static_cast<uint64_t>(start) + uint64_t{n} * 7919u) % 90000u);
    return std::to_string(value);
}

// "15" for 15000 ms, "0.25" for 250 ms.
std::string FormatSeconds(uint32_t milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    uint32_t fraction = milliseconds % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text;
}

// Values of m_admission.
constexpr int kAwaitingAdmission = 0;
constexpr int kAdmitted = 1;
constexpr int kDisplaced = 2;

}  // namespace

CIncomingConnection::CIncomingConnection(CIncomingConnectionPool* pool, ConnectionTimeouts timeouts)
    : m_pool(pool), m_timeouts(timeouts), m_name(MakeConnectionDigits()) {
    m_receiveBuffer.SetLogName(m_name);
    m_sendBuffer.SetLogName(m_name);
    m_lastProgress.store(CDataBufferBase::NowMilliseconds());
    m_receiveBuffer.SetProgressClock(&m_lastProgress);
    m_sendBuffer.SetProgressClock(&m_lastProgress);
    m_sendBuffer.SetStallMilliseconds(m_timeouts.stallMilliseconds);
    SetAcceptInfo(std::string(), Clock::now());
}

void CIncomingConnection::SetAcceptInfo(const std::string& peerAddress,
                                        Clock::time_point acceptedAt) {
    m_acceptedPeer = peerAddress;
    m_acceptedAt = acceptedAt;
    m_admissionDeadline = acceptedAt + std::chrono::milliseconds(m_timeouts.admissionMilliseconds);
}

long long CIncomingConnection::MillisecondsSinceProgress() const {
    return CDataBufferBase::NowMilliseconds() - m_lastProgress.load(std::memory_order_relaxed);
}

long long CIncomingConnection::MillisecondsSincePeerHeard() const {
    tcp_info info{};
    socklen_t length = sizeof(info);
    {
        // Under the lock that closes the socket, so the number read is ours.
        utils::CAutoLock lock(m_terminateSection);
        if (m_socket < 0 ||
            ::getsockopt(m_socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(tcp_info, tcpi_last_ack_recv) + sizeof(info.tcpi_last_ack_recv)) {
            return MillisecondsSinceProgress();
        }
    }
    return std::min<long long>(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
}

long long CIncomingConnection::MessageMillisecondsLeft() const {
    const long long started = m_receiveBuffer.GetMessageStartedAt();
    if (started == 0) {
        return std::numeric_limits<long long>::max();
    }
    long long allowed = m_timeouts.messageFloorMilliseconds;
    if (m_receiveBuffer.GetPhase() == 1 && m_timeouts.bodyBytesPerSecond != 0) {
        allowed += m_receiveBuffer.GetExpected() * 1000 / m_timeouts.bodyBytesPerSecond;
    }
    return started + allowed - CDataBufferBase::NowMilliseconds();
}

bool CIncomingConnection::IsAdmitted() const {
    return m_admission.load() == kAdmitted;
}

bool CIncomingConnection::IsDisplaced() const {
    return m_admission.load() == kDisplaced;
}

AdmissionResult CIncomingConnection::MarkAdmitted() {
    if (IsAdmitted()) {
        return AdmissionResult::eAdmitted;
    }
    // The pool decides under its lock, where it counts the admitted places.
    return m_pool->Admit(this);
}

bool CIncomingConnection::ClaimAdmission() {
    int expected = kAwaitingAdmission;
    return m_admission.compare_exchange_strong(expected, kAdmitted) || expected == kAdmitted;
}

bool CIncomingConnection::Displace() {
    int expected = kAwaitingAdmission;
    return m_admission.compare_exchange_strong(expected, kDisplaced);
}

void CIncomingConnection::RestartAdmissionDeadline() {
    m_admissionDeadline = Clock::now() + std::chrono::milliseconds(m_timeouts.admissionMilliseconds);
}

uint32_t CIncomingConnection::NextWaitMilliseconds(bool* admissionDue) const {
    *admissionDue = false;
    const long long messageLeft = MessageMillisecondsLeft();
    const uint32_t silence = static_cast<uint32_t>(std::max<long long>(
        0, std::min<long long>(GetSocketTimeoutMilliseconds(), messageLeft)));
    if (m_timeouts.admissionMilliseconds == 0 || m_admission.load() != kAwaitingAdmission) {
        return silence;
    }
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                               m_admissionDeadline - Clock::now())
                               .count();
    if (left <= 0) {
        *admissionDue = true;
        return 0;
    }
    return static_cast<uint32_t>(std::min<long long>(silence, left));
}

// The socket is closed by the poll loop (or, for a refused connection, by
// whoever accepted it), never here.
CIncomingConnection::~CIncomingConnection() = default;

uint32_t CIncomingConnection::GetSocketTimeoutMilliseconds() const {
    return m_timeouts.silenceMilliseconds;
}

long long CIncomingConnection::GetHardTransferTimeoutSeconds() const {
    return 15;
}

const std::string& CIncomingConnection::GetConnectionInfo() const {
    utils::CAutoLock lock(m_nameSection);
    return m_name;
}

void CIncomingConnection::AppendToName(const std::string& suffix) {
    utils::CAutoLock lock(m_nameSection);
    m_name += suffix;
    m_receiveBuffer.SetLogName(m_name);
    m_sendBuffer.SetLogName(m_name);
}

bool CIncomingConnection::GetIsTerminating() const {
    utils::CAutoLock lock(m_terminateSection);
    return m_terminating;
}

void CIncomingConnection::SetIsTerminating(bool terminating) {
    utils::CAutoLock lock(m_terminateSection);
    m_terminating = terminating;
}

bool CIncomingConnection::InitializeSocket(int socket) {
    {
        utils::CAutoLock lock(m_terminateSection);
        m_socket = socket;
    }
    m_receiveBuffer.SetSocket(socket);
    m_sendBuffer.SetSocket(socket);

    // Data the peer leaves unacknowledged for the stall limit ends the
    // connection (RFC 5482): a link that died while small replies or pings
    // sat in the socket's buffer is noticed then, not after the kernel's
    // retransmissions of many minutes. The send buffer bounds its own waits
    // by the same limit. Socket pairs of tests are not TCP: refused there,
    // and nothing to bound.
    const unsigned userTimeout = m_timeouts.stallMilliseconds;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout)) !=
            0 &&
        errno != EOPNOTSUPP && errno != ENOPROTOOPT) {
        CVRLog::LogData(GetConnectionInfo() + " setsockopt(TCP_USER_TIMEOUT) failed: " +
                        std::strerror(errno) + ". Ignored");
    }

    // Replies and pings are whole messages written at once: they must not
    // wait for the peer's acknowledgement of the previous one.
    const int one = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
        CVRLog::LogData(GetConnectionInfo() + " setsockopt(TCP_NODELAY) failed: " +
                        std::strerror(errno) + ". Ignored");
    }

    m_pollThread = OrvessaCreateWorkerThread(&CIncomingConnection::ConnectionThreadPoll, this, 0);
    if (m_pollThread == 0) {
        CVRLog::LogData(GetConnectionInfo() +
                        " CServerConnection: InitializeSocket. Failed to create Thread");
        {
            utils::CAutoLock lock(m_terminateSection);
            m_socket = -1;  // stays open for the caller
        }
        m_pool->removeConnection(this);
        return false;
    }
    // Nobody joins the thread: it ends by deleting this connection. The pool
    // lock our caller holds keeps it from doing so before this line.
    OrvessaDetachWorkerThread(m_pollThread);
    return true;
}

void CIncomingConnection::WakeForTermination() {
    utils::CAutoLock lock(m_terminateSection);
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
    }
}

void CIncomingConnection::EndForReasonGiven() {
    utils::CAutoLock lock(m_terminateSection);
    m_terminating = true;
    m_reasonGiven = true;
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
    }
}

void CIncomingConnection::CloseSocketLocked() {
    utils::CAutoLock lock(m_terminateSection);
    if (m_socket >= 0) {
        CloseSocket(m_socket);
        m_socket = -1;
    }
}

void CIncomingConnection::FreeSocket() {
    CloseSocketLocked();
}

void CIncomingConnection::deleteConnection() {
    m_pool->removeConnection(this);
}

void CIncomingConnection::AcknowledgeWithoutDelay() {
    // Linux drops quick-ack mode again by itself once replies flow, so this
    // is asked before every wait that may hold a peer up. It fails only on
    // sockets that are not TCP (test socket pairs), where there is nothing to
    // acknowledge: ignored.
    const int one = 1;
    (void)::setsockopt(GetSocket(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
}

bool CIncomingConnection::SetReceiveTimeout(uint32_t milliseconds) {
    milliseconds = std::max<uint32_t>(milliseconds, 1);  // 0 would mean no time-out
    if (milliseconds == m_receiveTimeoutMs) {
        return true;
    }
    const timeval timeout{static_cast<time_t>(milliseconds / 1000),
                          static_cast<suseconds_t>(milliseconds % 1000) * 1000};
    if (::setsockopt(GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return false;
    }
    m_receiveTimeoutMs = milliseconds;
    return true;
}

ReadinessResult CIncomingConnection::WaitForReadable(uint32_t milliseconds) {
    int socket;
    {
        utils::CAutoLock lock(m_terminateSection);
        socket = m_socket;
    }
    if (socket < 0) {
        errno = EBADF;
        return ReadinessResult::eFailed;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - Clock::now())
                                   .count();
        pollfd entry{};
        entry.fd = socket;
        entry.events = POLLIN | POLLPRI;
        const int result = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (result < 0) {
            if (errno == EINTR) {
                continue;  // a signal is no reason to end the wait
            }
            return ReadinessResult::eFailed;
        }
        if (result == 0) {
            return ReadinessResult::eTimeout;
        }
        // A closed or reset peer shows as POLLIN/POLLHUP: the next recv
        // reports it with its result, as a read-ready select would.
        if ((entry.revents & (POLLIN | POLLHUP)) != 0) {
            return ReadinessResult::eReadable;
        }
        return ReadinessResult::eException;
    }
}

uint32_t CIncomingConnection::ConnectionThreadPoll(void* connection) {
    CIncomingConnection* self = static_cast<CIncomingConnection*>(connection);
    self->proceedPoll();
    const bool admitted = self->IsAdmitted();
    self->m_pool->removeConnection(self);  // deletes it: nothing touches it after
    // What a device's connection used lies free in the heaps now, and the
    // allocator keeps free memory for good: without this a server whose
    // devices came and went held tens of megabytes more than idle long
    // after they left. The pool's lock is no longer held, so no other
    // connection waits for it; connections not admitted (refused peers)
    // leave nothing to speak of.
    if (admitted) {
        ReturnFreeMemoryToSystem();
    }
    return 0;
}

void CIncomingConnection::proceedPoll() {
    // Until its handler says the peer is trusted (CVRLog::SetThreadFloodClass),
    // what this connection logs counts against the untrusted peers' budget.
    const CVRLog::CFloodScope untrusted(CVRLog::kUntrustedPeers);
    const std::string& name = GetConnectionInfo();
    const std::string stopLine = name + " Client is disconnected by 'STOP SERVER' command";
    // Right after a reply the peer has rarely sent anything yet: the next
    // message is waited for first. Within a message, the rest is usually
    // queued already and is read without a wait.
    bool waitFirst = true;
    while (true) {
        // Also reached after every wait: TerminateAll shuts the socket down
        // to wake us, and the stop is the reason to give, not the empty
        // read that would follow.
        if (GetIsTerminating()) {
            bool reasonGiven;
            {
                utils::CAutoLock lock(m_terminateSection);
                reasonGiven = m_reasonGiven;
            }
            if (!IsDisplaced() && !reasonGiven) {  // else the pool said why
                CVRLog::LogData(stopLine);
            }
            break;
        }
        // The admission deadline is checked before every read, so a peer
        // that trickles bytes cannot keep an unadmitted connection alive.
        bool admissionDue = false;
        const uint32_t timeout = NextWaitMilliseconds(&admissionDue);
        if (admissionDue) {
            CVRLog::LogData(name + " Not authorised within " +
                            FormatSeconds(m_timeouts.admissionMilliseconds) +
                            " s; connection closed");
            break;
        }
        // Checked before every read too, so a trickle of bytes, each within
        // the silence time-out, cannot stretch a message for ever.
        if (MessageMillisecondsLeft() <= 0) {
            CVRLog::LogData(name + " Message (command " +
                            std::to_string(m_receiveBuffer.GetCommandId()) + ", " +
                            std::to_string(m_receiveBuffer.GetPhase() == 1
                                               ? m_receiveBuffer.GetExpected()
                                               : 0) +
                            " bytes of body) did not arrive whole in time; connection closed");
            break;
        }
        // Bytes already queued are taken at once; the wait is only for an
        // empty socket, which saves a poll for most steps.
        const int step = waitFirst ? kBufferWouldBlock : m_receiveBuffer.TryWork();
        waitFirst = false;
        if (step == kBufferWouldBlock) {
            // Part of a message is in: a peer that writes the rest only once
            // its first bytes are acknowledged (Nagle) must not wait for the
            // delayed acknowledgement.
            if (m_receiveBuffer.GetPhase() == 1 || m_receiveBuffer.GetDone() > 0) {
                AcknowledgeWithoutDelay();
            }
            const ReadinessResult ready = WaitForReadable(timeout);
            if (ready == ReadinessResult::eFailed) {
                const int error = GetSocketErrorCode();
                CVRLog::LogData(name + " ::select error." + ". Error code: " + std::to_string(error) +
                                " (" + std::strerror(error) + ")");
                break;
            }
            if (ready == ReadinessResult::eTimeout) {
                if (timeout < GetSocketTimeoutMilliseconds()) {
                    // The wait was cut short by the admission or the
                    // message deadline, not silence: the top of the loop
                    // says so (or waits what is left, should the wait have
                    // ended a little early).
                    continue;
                }
                CVRLog::LogData(name + " ::select timeout. Current command: " +
                                std::to_string(m_state) + ". Timeout: " + FormatSeconds(timeout));
                break;
            }
            if (ready == ReadinessResult::eException) {
                CVRLog::LogData(name + " Some error / exception in socket");
                break;
            }
            continue;
        }
        if (step == kBufferFailed) {
            break;
        }
        if (step == kBufferMore) {
            continue;
        }
        bool keep = false;
        try {
            keep = HandleRequest();
        } catch (const std::exception& e) {
            // One bad message must not take the whole server down.
            CVRLog::LogData(name + " HandleRequest failed: " + e.what() + ". Connection closed");
        } catch (...) {
            CVRLog::LogData(name + " HandleRequest failed: unknown exception. Connection closed");
        }
        if (!keep) {
            break;
        }
        m_receiveBuffer.PrepareBuffer();
        waitFirst = true;
    }
    CloseSocketLocked();
    CVRLog::LogData(name + " CLIENT DISCONNECTED");
}
