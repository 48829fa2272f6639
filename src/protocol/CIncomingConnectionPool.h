#pragma once
// A bounded set of live connections. The server keeps one per connection
// kind; a full pool refuses a new connection and says so. Connections whose
// peer has not yet been admitted can be held to a share per peer address,
// and a full pool can make room by displacing the oldest of them, so peers
// that never authorise cannot keep real devices out: a device answers at
// once, so it is never the oldest for long.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"

class CIncomingConnection;

// What addConnection does about connections awaiting admission. Plain value.
struct AdmissionRules {
    // A new connection from a peer address that already has this many
    // connections awaiting admission takes the place of the oldest of them;
    // 0: no such share.
    size_t awaitingPerPeer = 0;
    // A full pool ends its oldest connection awaiting admission to take the
    // new one (refusing only when every listed connection is admitted).
    bool displaceOldestAwaiting = false;
};

// Outcomes of addConnection.
enum class AddOutcome {
    eAdded,
    // Listed in the place of the oldest connection awaiting admission (of
    // its own peer address when that had its share), which is ending.
    eAddedByDisplacing,
    // Refused: every place is taken.
    ePoolFull,
    // Refused: the connection's thread could not start (logged).
    eStartFailed,
};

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
    // The same under `rules`; the peer address and acceptance time are the
    // connection's accept info. Displaced connections keep their list entry
    // until their thread ends (soon: their socket is shut down) but no
    // longer take a place.
    AddOutcome addConnection(int socket, CIncomingConnection* connection,
                             const AdmissionRules& rules);

    // Unlists and deletes `connection` (null is ignored). Called on the
    // connection's own thread when it ends.
    void removeConnection(CIncomingConnection* connection);

    bool isEmpty() const;
    // Listed connections, displaced ones included.
    size_t GetCount() const;
    // Listed connections from `peer` awaiting admission (displaced ones not
    // counted).
    size_t CountAwaiting(const std::string& peer) const;
    int GetCapacity() const { return m_capacity; }

    // Marks every listed connection terminating and shuts its socket down so
    // a thread blocked in a wait, recv or send wakes. Does not wait: each
    // connection ends at the start of its next pass and removes itself.
    void TerminateAll();

    // Waits until the pool is empty or `milliseconds` have passed. True when
    // empty.
    bool WaitUntilEmpty(uint32_t milliseconds) const;

private:
    // REQUIRES: m_mutex held. Ends the oldest listed connection awaiting
    // admission (from `peer` only, unless null); false when there is none.
    bool DisplaceOldestAwaiting(const std::string* peer);

    // Set at construction.
    const int m_capacity;
    // Set whenever a connection leaves the list; wakes WaitUntilEmpty.
    OrvessaEventHandle m_removedEvent;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    std::list<CIncomingConnection*> m_connections;
};
