#include "protocol/CIncomingConnectionPool.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "foundation/CVRLog.h"
#include "protocol/CIncomingConnection.h"

namespace {

// How long the destructor waits for connections to end after stopping them.
// Their sockets are shut down, so only a handler busy with the disk can take
// this long.
constexpr uint32_t kDestructorWaitMilliseconds = 5000;

}  // namespace

CIncomingConnectionPool::CIncomingConnectionPool(int capacity)
    : m_capacity(capacity),
      // Manual reset: WaitUntilEmpty resets it under m_mutex before it waits,
      // so a removal between its check and its wait is never missed.
      m_removedEvent(OrvessaCreateEvent(nullptr, 1, 0, nullptr)) {}

CIncomingConnectionPool::~CIncomingConnectionPool() {
    TerminateAll();
    if (WaitUntilEmpty(kDestructorWaitMilliseconds)) {
        OrvessaCloseEvent(m_removedEvent);
        return;
    }
    // Deleting a connection under its running thread would crash the
    // process; at exit a leak is the lesser harm. The event stays open for
    // the threads that still remove themselves.
    utils::CAutoLock lock(m_mutex);
    CVRLog::LogData("CIncomingConnectionPool: " + std::to_string(m_connections.size()) +
                    " connection(s) still busy at shutdown; left running");
}

bool CIncomingConnectionPool::addConnection(int socket, CIncomingConnection* connection) {
    const AddOutcome outcome = addConnection(socket, connection, AdmissionRules());
    return outcome == AddOutcome::eAdded || outcome == AddOutcome::eAddedByDisplacing;
}

AddOutcome CIncomingConnectionPool::addConnection(int socket, CIncomingConnection* connection,
                                                  const AdmissionRules& rules) {
    if (connection == nullptr) {
        return AddOutcome::eStartFailed;
    }
    utils::CAutoLock lock(m_mutex);
    size_t taken = 0;
    size_t awaitingFromPeer = 0;
    for (const CIncomingConnection* listed : m_connections) {
        if (listed->IsDisplaced()) {
            continue;
        }
        ++taken;
        if (!listed->IsAdmitted() && listed->GetAcceptedPeer() == connection->GetAcceptedPeer()) {
            ++awaitingFromPeer;
        }
    }
    bool displaced = false;
    if (rules.awaitingPerPeer != 0 && awaitingFromPeer >= rules.awaitingPerPeer) {
        // The peer's own oldest gives way, which also frees a place.
        displaced = DisplaceOldestAwaiting(&connection->GetAcceptedPeer());
        taken -= displaced ? 1 : 0;
    }
    if (taken >= static_cast<size_t>(m_capacity < 0 ? 0 : m_capacity)) {
        if (!rules.displaceOldestAwaiting || !DisplaceOldestAwaiting(nullptr)) {
            delete connection;
            return AddOutcome::ePoolFull;
        }
        displaced = true;
    }
    if (!connection->InitializeSocket(socket)) {
        return AddOutcome::eStartFailed;  // already deleted through removeConnection
    }
    // Listed while the lock is still held, so the new thread's own
    // removeConnection cannot run before this.
    m_connections.push_back(connection);
    return displaced ? AddOutcome::eAddedByDisplacing : AddOutcome::eAdded;
}

bool CIncomingConnectionPool::DisplaceOldestAwaiting(const std::string* peer) {
    // Oldest first; one that is admitted while we look is passed over.
    std::vector<CIncomingConnection*> awaiting;
    for (CIncomingConnection* listed : m_connections) {
        if (!listed->IsAdmitted() && !listed->IsDisplaced() &&
            (peer == nullptr || listed->GetAcceptedPeer() == *peer)) {
            awaiting.push_back(listed);
        }
    }
    std::stable_sort(awaiting.begin(), awaiting.end(),
                     [](const CIncomingConnection* a, const CIncomingConnection* b) {
                         return a->GetAcceptedAt() < b->GetAcceptedAt();
                     });
    for (CIncomingConnection* candidate : awaiting) {
        if (candidate->Displace()) {
            CVRLog::LogData(candidate->GetConnectionInfo() + " Not authorised yet; ended for a " +
                            "newer connection" +
                            (peer == nullptr ? std::string(": the pool is full")
                                             : " from " + *peer + ", which has its share"));
            candidate->SetIsTerminating(true);
            candidate->WakeForTermination();
            return true;
        }
    }
    return false;
}

void CIncomingConnectionPool::removeConnection(CIncomingConnection* connection) {
    utils::CAutoLock lock(m_mutex);
    m_connections.remove(connection);
    if (connection != nullptr) {
        delete connection;
    }
    OrvessaSetEvent(m_removedEvent);
}

bool CIncomingConnectionPool::isEmpty() const {
    utils::CAutoLock lock(m_mutex);
    return m_connections.empty();
}

size_t CIncomingConnectionPool::GetCount() const {
    utils::CAutoLock lock(m_mutex);
    return m_connections.size();
}

size_t CIncomingConnectionPool::CountAwaiting(const std::string& peer) const {
    utils::CAutoLock lock(m_mutex);
    size_t count = 0;
    for (const CIncomingConnection* listed : m_connections) {
        if (!listed->IsAdmitted() && !listed->IsDisplaced() && listed->GetAcceptedPeer() == peer) {
            ++count;
        }
    }
    return count;
}

void CIncomingConnectionPool::TerminateAll() {
    utils::CAutoLock lock(m_mutex);
    for (CIncomingConnection* connection : m_connections) {
        connection->SetIsTerminating(true);
        connection->WakeForTermination();
    }
}

bool CIncomingConnectionPool::WaitUntilEmpty(uint32_t milliseconds) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        {
            utils::CAutoLock lock(m_mutex);
            if (m_connections.empty()) {
                return true;
            }
            OrvessaResetEvent(m_removedEvent);
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        OrvessaWaitForSingleObject(m_removedEvent, static_cast<uint32_t>(left));
    }
}
