#include "protocol/CIncomingConnectionPool.h"

#include <chrono>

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
    if (connection == nullptr) {
        return false;
    }
    utils::CAutoLock lock(m_mutex);
    if (m_connections.size() >= static_cast<size_t>(m_capacity < 0 ? 0 : m_capacity)) {
        delete connection;
        return false;
    }
    if (!connection->InitializeSocket(socket)) {
        return false;  // already deleted through removeConnection
    }
    // Listed while the lock is still held, so the new thread's own
    // removeConnection cannot run before this.
    m_connections.push_back(connection);
    return true;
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
