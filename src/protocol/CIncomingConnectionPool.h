#pragma once
// A bounded set of live connections. The server keeps one per connection
// kind; a full pool refuses a new connection and says so.

#include <cstddef>
#include <cstdint>
#include <list>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"

class CIncomingConnection;

// Owns every listed connection; a connection leaves the list only by being
// deleted. Thread-safe: every method takes m_mutex (recursive: a failed start
// inside addConnection removes the connection on the same thread). Lock
// order: m_mutex before any connection's terminate lock.
class CIncomingConnectionPool {
public:
    explicit CIncomingConnectionPool(int capacity);
    // Stops every listed connection and waits (bounded) for them to end.
    // Connections whose thread is still busy after the wait are left alone
    // (logged) rather than deleted under their running thread.
    ~CIncomingConnectionPool();
    CIncomingConnectionPool(const CIncomingConnectionPool&) = delete;
    CIncomingConnectionPool& operator=(const CIncomingConnectionPool&) = delete;

    // Takes `connection` in every outcome. True: listed and its poll thread
    // runs on `socket`. False: the pool is full (the caller logs it) or the
    // thread could not start (logged); the connection has been deleted and the caller still owns
    // and closes the socket.
    bool addConnection(int socket, CIncomingConnection* connection);

    // Unlists and deletes `connection` (null is ignored). Called on the
    // connection's own thread when it ends.
    void removeConnection(CIncomingConnection* connection);

    bool isEmpty() const;
    size_t GetCount() const;
    int GetCapacity() const { return m_capacity; }

    // Marks every listed connection terminating and shuts its socket down so
    // a thread blocked in a wait, recv or send wakes. Does not wait: each
    // connection ends at the start of its next pass and removes itself.
    void TerminateAll();

    // Waits until the pool is empty or `milliseconds` have passed. True when
    // empty.
    bool WaitUntilEmpty(uint32_t milliseconds) const;

private:
    // Set at construction.
    const int m_capacity;
    // Set whenever a connection leaves the list; wakes WaitUntilEmpty.
    OrvessaEventHandle m_removedEvent;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    std::list<CIncomingConnection*> m_connections;
};
