#include "protocol/CIncomingConnectionPool.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/CVRLog.h"
#include "protocol/CIncomingConnection.h"
#include "protocol/GiveWay.h"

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
    size_t admitted = 0;
    // The connections awaiting admission, and their places.
    std::vector<CIncomingConnection*> awaiting;
    std::vector<WaitingPlace> places;
    for (CIncomingConnection* listed : m_connections) {
        if (listed->IsDisplaced()) {
            continue;
        }
        if (listed->IsAdmitted()) {
            ++admitted;
            continue;
        }
        awaiting.push_back(listed);
        places.push_back({listed->GetAcceptedPeer(), listed->GetAcceptedAt()});
    }
    const size_t capacity = static_cast<size_t>(m_capacity < 0 ? 0 : m_capacity);
    // Held apart, connections awaiting admission take no admitted place.
    const bool apart = rules.awaitingCapacity != 0;
    if (apart && admitted >= capacity) {
        delete connection;
        return AddOutcome::ePoolFull;
    }
    const WaitingPlace newcomer{connection->GetAcceptedPeer(), connection->GetAcceptedAt()};
    const GiveWay giveWay =
        ChooseWhoGivesWay(places, newcomer, rules.awaitingPerPeer, rules.awaitingCapacity);
    bool displaced = false;
    switch (giveWay.kind) {
        case GiveWay::Kind::eNobody:
            break;
        case GiveWay::Kind::ePlace: {
            // Admission happens under m_mutex too, so the place's connection
            // is still awaiting and Displace succeeds.
            CIncomingConnection* victim = awaiting[giveWay.place];
            if (victim->Displace()) {
                EndDisplaced(victim, giveWay.shareReached
                                         ? " from " + newcomer.address + ", which has its share"
                                         : " from " + newcomer.address + ": " +
                                               victim->GetAcceptedPeer() + " holds the most of the " +
                                               std::to_string(rules.awaitingCapacity) +
                                               " places awaiting authorisation");
                displaced = true;
                awaiting.erase(awaiting.begin() + static_cast<long>(giveWay.place));
            }
            break;
        }
        case GiveWay::Kind::eNewcomer:
            CVRLog::LogData("Connection from " + newcomer.address + " refused: all " +
                            std::to_string(rules.awaitingCapacity) +
                            " places for connections awaiting authorisation are taken, and no "
                            "address holds more of them");
            delete connection;
            return AddOutcome::eAwaitingFull;
    }
    if (!apart && admitted + awaiting.size() >= capacity) {
        delete connection;
        return AddOutcome::ePoolFull;
    }
    if (!connection->InitializeSocket(socket)) {
        return AddOutcome::eStartFailed;  // already deleted through removeConnection
    }
    // Listed while the lock is still held, so the new thread's own
    // removeConnection cannot run before this.
    m_connections.push_back(connection);
    return displaced ? AddOutcome::eAddedByDisplacing : AddOutcome::eAdded;
}

void CIncomingConnectionPool::EndDisplaced(CIncomingConnection* connection,
                                           const std::string& why) {
    CVRLog::LogData(connection->GetConnectionInfo() + " Not authorised yet; ended for a newer " +
                    "connection" + why);
    connection->SetIsTerminating(true);
    connection->WakeForTermination();
}

AdmissionResult CIncomingConnectionPool::Admit(CIncomingConnection* connection) {
    utils::CAutoLock lock(m_mutex);
    if (connection->IsDisplaced()) {
        return AdmissionResult::eDisplaced;
    }
    if (connection->IsAdmitted()) {
        return AdmissionResult::eAdmitted;
    }
    size_t admitted = 0;
    for (const CIncomingConnection* listed : m_connections) {
        admitted += listed->IsAdmitted() && !listed->IsDisplaced() ? 1 : 0;
    }
    if (admitted >= static_cast<size_t>(m_capacity < 0 ? 0 : m_capacity)) {
        return AdmissionResult::ePoolFull;
    }
    return connection->ClaimAdmission() ? AdmissionResult::eAdmitted : AdmissionResult::eDisplaced;
}

void CIncomingConnectionPool::removeConnection(CIncomingConnection* connection) {
    {
        utils::CAutoLock lock(m_mutex);
        m_connections.remove(connection);
        if (connection == nullptr) {
            OrvessaSetEvent(m_removedEvent);
            return;
        }
        std::lock_guard<std::mutex> deleting(m_deletingMutex);
        ++m_deleting;
    }
    // Outside the pool's lock: a connection's destructor joins its own
    // threads and tells the core it has left, and no other connection's
    // start, admission or end waits for that. Until it is done the pool
    // does not count as settled (Settled).
    delete connection;
    utils::CAutoLock lock(m_mutex);
    {
        std::lock_guard<std::mutex> deleting(m_deletingMutex);
        --m_deleting;
    }
    m_deleted.notify_all();
    OrvessaSetEvent(m_removedEvent);
}

template <typename Read>
auto CIncomingConnectionPool::Settled(Read read) const {
    for (;;) {
        {
            std::unique_lock<std::mutex> deleting(m_deletingMutex);
            m_deleted.wait(deleting, [this] { return m_deleting == 0; });
        }
        utils::CAutoLock lock(m_mutex);
        std::lock_guard<std::mutex> deleting(m_deletingMutex);
        if (m_deleting == 0) {
            return read();
        }
    }
}

bool CIncomingConnectionPool::isEmpty() const {
    return Settled([this] { return m_connections.empty(); });
}

size_t CIncomingConnectionPool::GetCount() const {
    return Settled([this] { return m_connections.size(); });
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

size_t CIncomingConnectionPool::EndMatching(
    const std::function<bool(const CIncomingConnection&)>& match, const std::string& why) {
    utils::CAutoLock lock(m_mutex);
    size_t ended = 0;
    for (CIncomingConnection* connection : m_connections) {
        if (connection->IsDisplaced() || connection->GetIsTerminating() || !match(*connection)) {
            continue;
        }
        CVRLog::LogData(connection->GetConnectionInfo() + " " + why);
        connection->EndForReasonGiven();
        ++ended;
    }
    return ended;
}

bool CIncomingConnectionPool::WaitUntilEmpty(uint32_t milliseconds) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        {
            utils::CAutoLock lock(m_mutex);
            if (m_connections.empty() && DeletingNone()) {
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

bool CIncomingConnectionPool::DeletingNone() const {
    std::lock_guard<std::mutex> deleting(m_deletingMutex);
    return m_deleting == 0;
}
