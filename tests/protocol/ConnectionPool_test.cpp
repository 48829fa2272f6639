// The bounded pool: capacity, self-removal of ended connections, stopping
// everything, a connection slow to end, and the names connections give
// themselves.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "protocol/CIncomingConnection.h"
#include "protocol/CIncomingConnectionPool.h"
#include "support/Deadline.h"
#include "support/LoopbackSockets.h"
#include "protocol/TestConnection.h"

using namespace transport_test;
using test_support::CountLogLinesContaining;
using test_support::LoopbackPair;
using test_support::SendAll;
using test_support::WaitForPeerClose;

namespace {

// Hands the accepted socket to the pool; on refusal the socket stays with
// `pair`, as it stays with the acceptor.
bool AddTo(CIncomingConnectionPool& pool, CConnectionProbe& probe, LoopbackPair& pair) {
    const bool added = pool.addConnection(pair.server.Get(), new CTestConnection(&pool, &probe));
    if (added) {
        (void)pair.server.Release();
    }
    return added;
}

TEST(ConnectionPool, RefusesTheSixteenthAndTakesAgainOnceOneHasEnded) {
    CConnectionProbe probe;
    CIncomingConnectionPool pool(15);
    std::vector<LoopbackPair> pairs(16);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(test_support::MakeLoopbackPair(&pairs[i]));
        ASSERT_TRUE(AddTo(pool, probe, pairs[i])) << i;
    }
    ASSERT_TRUE(test_support::MakeLoopbackPair(&pairs[15]));
    EXPECT_FALSE(AddTo(pool, probe, pairs[15]));
    EXPECT_EQ(1, probe.Destroyed());  // the refused one left no object behind
    EXPECT_EQ(15u, pool.GetCount());
    EXPECT_TRUE(pairs[15].server.IsValid());  // its socket is still the acceptor's

    pairs[3].client.Reset();  // one peer leaves
    ASSERT_TRUE(probe.WaitForDestroyed(2));
    EXPECT_EQ(14u, pool.GetCount());
    LoopbackPair again;
    ASSERT_TRUE(test_support::MakeLoopbackPair(&again));
    EXPECT_TRUE(AddTo(pool, probe, again));
    EXPECT_EQ(15u, pool.GetCount());
}

// Holds a connection's end in its destructor until released, as a
// connection joining a keep-alive thread that is busy sending does.
class CEndGate {
public:
    void EnterAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(test_support::DeadlineMs(3000)),
                                  [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

class CSlowToEndConnection : public CTestConnection {
public:
    CSlowToEndConnection(CIncomingConnectionPool* pool, CConnectionProbe* probe, CEndGate* gate)
        : CTestConnection(pool, probe), m_gate(gate) {}
    ~CSlowToEndConnection() override { m_gate->EnterAndWait(); }

private:
    CEndGate* const m_gate;
};

TEST(ConnectionPool, AConnectionSlowToEndHoldsUpNoOtherConnection) {
    CConnectionProbe probe;
    CEndGate gate;
    CIncomingConnectionPool pool(15);
    // Released before the pool's destructor waits, whatever failed.
    struct ReleaseAtEnd {
        CEndGate& gate;
        ~ReleaseAtEnd() { gate.Release(); }
    } releaseAtEnd{gate};

    LoopbackPair slow;
    ASSERT_TRUE(test_support::MakeLoopbackPair(&slow));
    ASSERT_TRUE(pool.addConnection(slow.server.Get(),
                                   new CSlowToEndConnection(&pool, &probe, &gate)));
    (void)slow.server.Release();
    slow.client.Reset();  // its peer leaves; its end stops in the destructor
    ASSERT_TRUE(gate.WaitEntered());

    // Another device's connection is taken, and ends, meanwhile.
    std::mutex mutex;
    std::condition_variable changed;
    bool added = false;
    bool addReturned = false;
    LoopbackPair other;
    ASSERT_TRUE(test_support::MakeLoopbackPair(&other));
    std::thread adder([&] {
        const bool result = AddTo(pool, probe, other);
        std::lock_guard<std::mutex> lock(mutex);
        added = result;
        addReturned = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(test_support::DeadlineMs(3000)),
                                     [&] { return addReturned; }))
            << "a connection's start waited for another connection's end";
    }
    if (!addReturned) {
        gate.Release();
    }
    adder.join();
    EXPECT_TRUE(added);
    other.client.Reset();
    EXPECT_TRUE(probe.WaitForDestroyed(1));

    gate.Release();
    EXPECT_TRUE(pool.WaitUntilEmpty(test_support::DeadlineMs(5000)));
    EXPECT_EQ(2, probe.Destroyed());
}

TEST(ConnectionPool, NullConnectionAndZeroCapacityAreRefused) {
    CConnectionProbe probe;
    CIncomingConnectionPool none(0);
    LoopbackPair pair;
    ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
    EXPECT_FALSE(none.addConnection(pair.server.Get(), nullptr));
    EXPECT_FALSE(AddTo(none, probe, pair));
    EXPECT_EQ(1, probe.Destroyed());
    EXPECT_TRUE(none.isEmpty());
}

TEST(ConnectionPool, TerminateAllOnAnEmptyPoolDoesNothing) {
    CIncomingConnectionPool pool(15);
    pool.TerminateAll();
    EXPECT_TRUE(pool.isEmpty());
    EXPECT_TRUE(pool.WaitUntilEmpty(test_support::DeadlineMs(0)));
}

TEST(ConnectionPool, TerminateAllEndsEveryConnectionPromptly) {
    CConnectionProbe probe;
    CIncomingConnectionPool pool(15);
    std::vector<LoopbackPair> pairs(15);
    for (LoopbackPair& pair : pairs) {
        ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
        ASSERT_TRUE(AddTo(pool, probe, pair));
    }
    // Each sits in a 15-second wait; the stop must not have to outwait it.
    pool.TerminateAll();
    EXPECT_TRUE(pool.WaitUntilEmpty(test_support::DeadlineMs(5000)));
    EXPECT_EQ(15, probe.Destroyed());
    for (const std::string& name : probe.Names()) {
        EXPECT_EQ(1u, CountLogLinesContaining(
                          name + " Client is disconnected by 'STOP SERVER' command"));
        EXPECT_EQ(1u, CountLogLinesContaining(name + " CLIENT DISCONNECTED"));
    }
    for (LoopbackPair& pair : pairs) {
        EXPECT_TRUE(WaitForPeerClose(pair.client.Get(), 1000));
    }
}

TEST(ConnectionPool, TerminateAllWakesASendToAPeerThatStoppedReading) {
    CConnectionProbe probe;
    CIncomingConnectionPool pool(1);
    LoopbackPair pair;
    ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
    ASSERT_TRUE(AddTo(pool, probe, pair));
    ASSERT_TRUE(SendAll(pair.client.Get(), Frame(kSendBigCommand, 1, "")));
    ASSERT_TRUE(probe.WaitForSendStarted());
    // The peer reads nothing, so the 64 MiB send blocks once the socket
    // buffers are full; the default send time-out is 30 s. Well under that
    // is the point: 20 s leaves room for a slow sanitizer build on a busy
    // machine, where producing and dropping 64 MiB alone takes seconds.
    pool.TerminateAll();
    EXPECT_TRUE(pool.WaitUntilEmpty(test_support::DeadlineMs(20000)));
    EXPECT_EQ(0, probe.SendResult());
}

TEST(ConnectionPool, DestructorStopsLiveConnections) {
    CConnectionProbe probe;
    std::vector<LoopbackPair> pairs(3);
    {
        CIncomingConnectionPool pool(15);
        for (LoopbackPair& pair : pairs) {
            ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
            ASSERT_TRUE(AddTo(pool, probe, pair));
        }
    }
    EXPECT_EQ(3, probe.Destroyed());
}

TEST(ConnectionNames, FiveDigitsNeverStartingWithZeroAndNeverRepeating) {
    CConnectionProbe probe;
    CIncomingConnectionPool pool(1);
    const std::regex shape("^[1-9][0-9]{4}-TS$");
    std::set<std::string> seen;
    // All made within the same second: a name seeded by the clock would repeat.
    for (int i = 0; i < 500; ++i) {
        std::unique_ptr<CTestConnection> connection(new CTestConnection(&pool, &probe));
        const std::string& name = connection->GetConnectionInfo();
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        EXPECT_TRUE(seen.insert(name).second) << "repeated " << name;
        EXPECT_EQ(name, connection->GetReceiveBuffer().GetLogName());
        EXPECT_EQ(name, connection->GetSendBuffer().GetLogName());
    }
}

}  // namespace
