#pragma once
// A bounded set of live connections. The server keeps one per connection
// kind; a full pool refuses a new connection and says so. Connections whose
// peer has not yet been admitted can be held to a share per peer address,
// and can be kept apart from the admitted ones in a bounded set of their
// own, so peers that never authorise cannot keep real devices out: they
// take no place of an admitted device, and when their set is full the
// address holding the most of it gives way, never a device's one
// connection while others hold more.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "protocol/CIncomingConnection.h"

// What addConnection does about connections awaiting admission; who gives
// way when their places are taken is ChooseWhoGivesWay's rule (GiveWay.h).
// Plain value.
struct AdmissionRules {
    // A new connection from a peer address that already has this many
    // connections awaiting admission takes the place of the oldest of them;
    // 0: no such share.
    size_t awaitingPerPeer = 0;
    // Connections awaiting admission held apart: at most this many at once,
    // and none of them takes one of the pool's capacity places, which are
    // the admitted connections' alone. When a newcomer finds them all
    // taken, one of them gives way, or the newcomer is refused. 0:
    // connections awaiting admission take capacity places like the
    // admitted.
    size_t awaitingCapacity = 0;
};

// Outcomes of addConnection.
enum class AddOutcome {
    eAdded,
    // Listed in the place of a connection awaiting admission, which is
    // ending: the oldest of its own peer address when that had its share,
    // else the oldest of the address holding the most (see AdmissionRules).
    eAddedByDisplacing,
    // Refused: every place is taken (every admitted place, when
    // connections awaiting admission are held apart).
    ePoolFull,
    // Refused: the places of connections awaiting admission are taken, and
    // no other address holds more of them than the newcomer's would.
    eAwaitingFull,
    // Refused: the connection's thread could not start (logged).
    eStartFailed,
};

// Owns every listed connection; a connection leaves the list only to be
// deleted, which happens with m_mutex let go (a destructor joins threads
// and may take other locks). Thread-safe: every method takes m_mutex
// (recursive: a failed start inside addConnection removes the connection on
// the same thread, whose destructor then runs under it; such a connection
// has started no thread). isEmpty, GetCount and WaitUntilEmpty answer only
// once no deletion is under way, so what a connection's destructor did is
// done when they report it gone; a destructor must not call them. Lock
// order: m_mutex before any connection's terminate lock and before
// m_deletingMutex.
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

    // Unlists and deletes `connection` (null is ignored), deleting it with
    // the pool's lock let go. Called on the connection's own thread when it
    // ends.
    void removeConnection(CIncomingConnection* connection);

    // Admits a listed connection awaiting admission: eAdmitted (also when it
    // already was), eDisplaced when the pool displaced it first, ePoolFull
    // when the pool already holds `capacity` admitted connections (it stays
    // awaiting). Called by the connection's MarkAdmitted.
    AdmissionResult Admit(CIncomingConnection* connection);

    // Whether no connection is listed. Waits first for the deletions under
    // way.
    bool isEmpty() const;
    // Listed connections, displaced ones included. Waits first for the
    // deletions under way.
    size_t GetCount() const;
    // Listed connections from `peer` awaiting admission (displaced ones not
    // counted).
    size_t CountAwaiting(const std::string& peer) const;
    int GetCapacity() const { return m_capacity; }

    // Marks every listed connection terminating and shuts its socket down so
    // a thread blocked in a wait, recv or send wakes. Does not wait: each
    // connection ends at the start of its next pass and removes itself.
    void TerminateAll();

    // Ends every listed connection, not displaced nor already ending, for
    // which `match` holds: logs the connection's name and `why`, marks it
    // terminating and shuts its socket down. Does not wait. `match` runs
    // under the pool's lock and must take no lock that is taken before it.
    // How many it ended.
    size_t EndMatching(const std::function<bool(const CIncomingConnection&)>& match,
                       const std::string& why);

    // Waits until the pool is empty (isEmpty) or `milliseconds` have
    // passed. True when empty.
    bool WaitUntilEmpty(uint32_t milliseconds) const;

private:
    // REQUIRES: m_mutex held. Marks `connection` terminating and wakes it,
    // with the log line that says why.
    static void EndDisplaced(CIncomingConnection* connection, const std::string& why);
    // `read()` under m_mutex, once no deletion is under way.
    template <typename Read>
    auto Settled(Read read) const;
    // REQUIRES: m_mutex held. Whether no deletion is under way.
    bool DeletingNone() const;

    // Set at construction.
    const int m_capacity;
    // Set whenever a connection leaves the list; wakes WaitUntilEmpty.
    OrvessaEventHandle m_removedEvent;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    std::list<CIncomingConnection*> m_connections;

    // Connections unlisted whose deletion has not finished, guarded by
    // m_deletingMutex; m_deleted is notified as each ends.
    mutable std::mutex m_deletingMutex;
    mutable std::condition_variable m_deleted;
    size_t m_deleting = 0;
};
