// The bounded pool: capacity, self-removal of ended connections, stopping
// everything, and the names connections give themselves.

#include <gtest/gtest.h>

#include <memory>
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
