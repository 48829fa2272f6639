// The poll loop of a connection, driven by a test peer over real loopback
// sockets: message assembly, rejections, time-outs, raw pieces and logging.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CVRLog.h"
#include "protocol/CIncomingConnection.h"
#include "protocol/CIncomingConnectionPool.h"
#include "support/LoopbackSockets.h"
#include "protocol/TestConnection.h"

using namespace transport_test;
using test_support::CountLogLinesContaining;
using test_support::LoopbackPair;
using test_support::SendAll;
using test_support::WaitForPeerClose;

namespace {

// The XML declaration the body logger is expected to strip.
const std::string kBareDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Joins frames so several messages can go out in a single write.
std::vector<char> Concat(const std::vector<std::vector<char>>& parts) {
    std::vector<char> all;
    for (const std::vector<char>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One probe and one pool serve every connection of a test. Message and destruction counts
// therefore build up across cases, which is why the tests track "before" and "destroyed".
class TransportTest : public ::testing::Test {
protected:
    // Connects a peer and hands the accepted socket to the pool. Returns the
    // connection's name ("" on failure).
    std::string Connect(LoopbackPair* pair, ConnectionTimeouts timeouts = ConnectionTimeouts(),
                        bool maskLog = false) {
        // The server socket is released only after the pool accepts the connection. If the pool
        // refuses, the pair still closes the socket.
        if (!test_support::MakeLoopbackPair(pair)) {
            return std::string();
        }
        const int fd = pair->server.Get();
        if (!m_pool.addConnection(fd, new CTestConnection(&m_pool, &m_probe, timeouts, maskLog))) {
            ADD_FAILURE() << "pool refused the connection";
            return std::string();
        }
        (void)pair->server.Release();  // the connection owns it now
        return m_probe.LastName();
    }

    // Declared before the pool, so it outlives the connections.
    CConnectionProbe m_probe;
    CIncomingConnectionPool m_pool{15};
};

// Each case sends the same logical messages split differently across writes. The receiver must
// rebuild identical messages every time.
TEST_F(TransportTest, AssemblesMessagesHoweverTheyArrive) {
    const std::vector<char> first = Frame(1001, 7, "<Root a=\"1\"/>");
    const std::vector<char> second = Frame(9998, 8, "<Root b=\"2\"/>");
    std::vector<std::vector<char>> byteByByte;
    for (char c : first) {
        byteByByte.push_back({c});
    }
    struct Case {
        const char* name;
        std::vector<std::vector<char>> writes;
        std::vector<ReceivedMessage> expected;
    };
    // The ids 1001 and 9998 are accepted here, whereas 1000 and 9999 are refused in the next test.
    // A negative request id and a zero byte inside a body pass through. A body of exactly
    // kMaxBodyBeforeAuthorisation bytes is still allowed.
    const Case kCases[] = {
        {"whole", {first}, {{1001, 7, "<Root a=\"1\"/>", true}}},
        {"byte by byte", byteByByte, {{1001, 7, "<Root a=\"1\"/>", true}}},
        {"two in one write",
         {Concat({first, second})},
         {{1001, 7, "<Root a=\"1\"/>", true}, {9998, 8, "<Root b=\"2\"/>", true}}},
        {"header only", {Frame(1003, 9, "")}, {{1003, 9, "", true}}},
        {"header only, then a body message",
         {Concat({Frame(1003, 1, ""), first})},
         {{1003, 1, "", true}, {1001, 7, "<Root a=\"1\"/>", true}}},
        {"body holding a zero byte",
         {Frame(1001, -3, std::string("a\0b", 3))},
         {{1001, -3, std::string("a\0b", 3), true}}},
        {"largest body before authorisation",
         {Frame(1001, 2, std::string(kMaxBodyBeforeAuthorisation, 'x'))},
         {{1001, 2, std::string(kMaxBodyBeforeAuthorisation, 'x'), true}}},
    };
    int destroyed = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        const std::string name = Connect(&pair);
        ASSERT_FALSE(name.empty());
        // Messages from earlier cases stay in the shared probe, so only entries after this index
        // belong to the current case.
        const size_t before = m_probe.Messages().size();
        for (const std::vector<char>& write : c.writes) {
            ASSERT_TRUE(SendAll(pair.client.Get(), write));
        }
        ASSERT_TRUE(m_probe.WaitForMessages(before + c.expected.size()));
        // Closing the client makes recv return 0. The connection then logs that result and the
        // disconnect exactly once each.
        pair.client.Reset();  // the peer leaves; the connection ends
        ASSERT_TRUE(m_probe.WaitForDestroyed(++destroyed));
        const std::vector<ReceivedMessage> got = m_probe.Messages();
        // An exact count shows no message was handled twice or lost.
        ASSERT_EQ(before + c.expected.size(), got.size());  // each handled exactly once
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const ReceivedMessage& message = got[before + i];
            EXPECT_EQ(c.expected[i].commandId, message.commandId);
            EXPECT_EQ(c.expected[i].requestId, message.requestId);
            EXPECT_EQ(c.expected[i].body, message.body);
            EXPECT_TRUE(message.zeroAfterBody);
        }
        EXPECT_EQ(1u, CountLogLinesContaining(name + " ::proceedRead error. Recv result: 0"));
        EXPECT_EQ(1u, CountLogLinesContaining(name + " CLIENT DISCONNECTED"));
    }
    // Every case's connection has been removed from the pool.
    EXPECT_TRUE(m_pool.isEmpty());
}

TEST_F(TransportTest, BadHeadersEndTheConnectionWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<char> bytes;
        std::string logged;  // follows the connection name
    };
    // The accepted command ids lie strictly between 1000 and 9999. 0x80000000 read as an int is
    // -2147483648, which is rejected as a negative length. 65537 is one over the 65536 limit. The
    // last case shows that the command is checked before the length.
    const Case kCases[] = {
        {"command 1000", Frame(1000, 1, ""), " Wrong command received: 1000"},
        {"command 9999", Frame(9999, 1, ""), " Wrong command received: 9999"},
        {"negative command", Frame(-1001, 1, ""), " Wrong command received: -1001"},
        {"negative length", Frame(-5, 1001, 1, ""), " Invalid body length received: -5"},
        {"top bit set", Frame(static_cast<int>(0x80000000u), 1001, 1, ""),
         " Invalid body length received: -2147483648"},
        {"one byte over the limit",
         Frame(static_cast<int>(kMaxBodyBeforeAuthorisation + 1), 1001, 1, ""),
         " Message body too long: 65537 bytes, limit 65536. Command: 1001"},
        {"huge length", Frame(0x7FFFFFFF, 1001, 1, ""),
         " Message body too long: 2147483647 bytes, limit 65536. Command: 1001"},
        {"out-of-range command wins over length", Frame(0x7FFFFFFF, 9999, 1, ""),
         " Wrong command received: 9999"},
    };
    int destroyed = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        const std::string name = Connect(&pair);
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(SendAll(pair.client.Get(), c.bytes));
        EXPECT_TRUE(WaitForPeerClose(pair.client.Get(), 3000));
        ASSERT_TRUE(m_probe.WaitForDestroyed(++destroyed));
        EXPECT_EQ(1u, CountLogLinesContaining(name + c.logged));
        EXPECT_EQ(1u, CountLogLinesContaining(name + " CLIENT DISCONNECTED"));
    }
    // Every rejection happens at the header, before HandleRequest.
    EXPECT_TRUE(m_probe.Messages().empty());  // nothing reached the handler
}

TEST_F(TransportTest, AuthorisedPeerMayAnnounceLargerBodies) {
    LoopbackPair pair;
    const std::string name = Connect(&pair);
    ASSERT_FALSE(name.empty());
    const std::string big(600 * 1024, 'q');  // several growth steps
    ASSERT_TRUE(SendAll(pair.client.Get(), Frame(kAuthoriseCommand, 1, "")));
    // 614400 bytes is well past 65536, so this body is accepted only because of the authorisation
    // sent just before it.
    ASSERT_TRUE(SendAll(pair.client.Get(), Frame(1001, 2, big)));
    ASSERT_TRUE(m_probe.WaitForMessages(2));
    EXPECT_EQ(big, m_probe.Messages()[1].body);
    EXPECT_TRUE(m_probe.Messages()[1].zeroAfterBody);
    // Even authorised, a length past the authorised limit is refused.
    ASSERT_TRUE(SendAll(pair.client.Get(),
                        Frame(static_cast<int>(kMaxBodyAuthorised + 1), 1001, 3, "")));
    EXPECT_TRUE(WaitForPeerClose(pair.client.Get(), 3000));
    EXPECT_EQ(1u, CountLogLinesContaining(name + " Message body too long: 67108865"));
}

TEST_F(TransportTest, PeerClosingInsideABodyEndsTheConnection) {
    LoopbackPair pair;
    const std::string name = Connect(&pair);
    ASSERT_FALSE(name.empty());
    // The header announces 100 bytes but only nine follow before the peer closes. No message may
    // reach the handler.
    std::vector<char> cut = Frame(100, 1001, 1, "only part");
    ASSERT_TRUE(SendAll(pair.client.Get(), cut));
    pair.client.Reset();
    ASSERT_TRUE(m_probe.WaitForDestroyed(1));
    EXPECT_TRUE(m_probe.Messages().empty());
    EXPECT_EQ(1u, CountLogLinesContaining(name + " ::proceedRead error. Recv result: 0"));
}

TEST_F(TransportTest, LogsEachReceivedBodyWithoutItsDeclaration) {
    struct Case {
        const char* name;
        std::string body;
        std::string logged;  // follows the connection name
    };
    // A body holding only the declaration and a newline logs as "empty". Newlines after the
    // declaration are dropped too, and the declaration is recognised in upper case.
    const Case kCases[] = {
        {"declaration and newline only", kBareDeclaration + "\n", " Command Body: empty"},
        {"declaration, newlines, element", kBareDeclaration + "\n\n<Root a=\"1\"/>",
         " Command Body: <Root a=\"1\"/>"},
        {"upper-case declaration", "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?><Root/>",
         " Command Body: <Root/>"},
        {"no declaration", "<Root b=\"2\"/>", " Command Body: <Root b=\"2\"/>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        const std::string name = Connect(&pair);
        ASSERT_FALSE(name.empty());
        const size_t before = m_probe.Messages().size();
        ASSERT_TRUE(SendAll(pair.client.Get(), Frame(1001, 1, c.body)));
        ASSERT_TRUE(m_probe.WaitForMessages(before + 1));
        EXPECT_EQ(1u, CountLogLinesContaining(name + c.logged));
        // No logged body may begin with a declaration.
        EXPECT_EQ(0u, CountLogLinesContaining(name + " Command Body: <?"));
    }
}

TEST_F(TransportTest, BodyLogFilterRewritesTheLoggedBody) {
    LoopbackPair pair;
    const std::string name = Connect(&pair, ConnectionTimeouts(), /*maskLog=*/true);
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(SendAll(pair.client.Get(), Frame(1001, 1, "<Root pin=\"8472\"/>")));
    ASSERT_TRUE(m_probe.WaitForMessages(1));
    EXPECT_EQ("<Root pin=\"8472\"/>", m_probe.Messages()[0].body);  // the handler sees it all
    EXPECT_EQ(1u, CountLogLinesContaining(name + " Command Body: [masked]"));
    // The body itself, not the bare digits: those also turn up in the
    // connection names and ports of other lines now and then.
    EXPECT_EQ(0u, CountLogLinesContaining("pin=\"8472\""));
}

TEST_F(TransportTest, SilenceEndsTheConnection) {
    ConnectionTimeouts timeouts;
    // 300 ms appears in the log as 0.3, since the time-out is printed in seconds.
    timeouts.silenceMilliseconds = 300;
    LoopbackPair pair;
    const std::string name = Connect(&pair, timeouts);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(WaitForPeerClose(pair.client.Get(), 3000));
    ASSERT_TRUE(m_probe.WaitForDestroyed(1));
    EXPECT_EQ(1u,
              CountLogLinesContaining(name + " ::select timeout. Current command: 0. Timeout: 0.3"));
    EXPECT_EQ(1u, CountLogLinesContaining(name + " CLIENT DISCONNECTED"));
}

TEST_F(TransportTest, EachByteRestartsTheSilenceTimeOut) {
    ConnectionTimeouts timeouts;
    timeouts.silenceMilliseconds = 500;
    LoopbackPair pair;
    const std::string name = Connect(&pair, timeouts);
    ASSERT_FALSE(name.empty());
    // 16 bytes, one per 100 ms: 1.6 s in all, far past one time-out.
    for (char c : Frame(1003, 4, "")) {
        ASSERT_TRUE(SendAll(pair.client.Get(), &c, 1));
        OrvessaSleep(100);
    }
    ASSERT_TRUE(m_probe.WaitForMessages(1));
    EXPECT_EQ(1003, m_probe.Messages()[0].commandId);
    // The gaps are 100 ms, well under the 500 ms time-out, so the connection survives and no
    // time-out is logged.
    EXPECT_EQ(0, m_probe.Destroyed());
    EXPECT_EQ(0u, CountLogLinesContaining(name + " ::select timeout"));
}

TEST_F(TransportTest, HandlerClosingOrThrowingEndsOnlyThatConnection) {
    struct Case {
        const char* name;
        int command;
        std::string logged;
    };
    // A handler that throws is logged with the exception text. Only that connection closes.
    const Case kCases[] = {
        {"handler returns false", kCloseCommand, " CLIENT DISCONNECTED"},
        {"handler throws", kThrowCommand,
         " HandleRequest failed: test handler failure. Connection closed"},
    };
    int destroyed = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        const std::string name = Connect(&pair);
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(SendAll(pair.client.Get(), Frame(c.command, 1, "")));
        EXPECT_TRUE(WaitForPeerClose(pair.client.Get(), 3000));
        ASSERT_TRUE(m_probe.WaitForDestroyed(++destroyed));
        EXPECT_EQ(1u, CountLogLinesContaining(name + c.logged));
    }
}

TEST_F(TransportTest, ReplySentThroughTheSendBufferReachesThePeer) {
    LoopbackPair pair;
    ASSERT_FALSE(Connect(&pair).empty());
    ASSERT_TRUE(SendAll(pair.client.Get(), Frame(kEchoCommand, 41, "<Root/>")));
    // Waits for the 16-byte header plus the 7 bytes of "<Root/>".
    const std::vector<char> reply =
        test_support::ReceiveUpTo(pair.client.Get(), kFrameHeaderSize + 7, 3000);
    ASSERT_EQ(kFrameHeaderSize + 7, reply.size());
    long long length = 0;
    int command = 0;
    int request = 0;
    ReadHeader(reply.data(), length, command, request);
    EXPECT_EQ(7, length);
    EXPECT_EQ(3000, command);
    // The request id 41 comes back unchanged.
    EXPECT_EQ(41, request);
    EXPECT_EQ("<Root/>", std::string(reply.begin() + kFrameHeaderSize, reply.end()));
}

TEST_F(TransportTest, RawBytesArriveInPiecesAndMessagesResumeAfter) {
    struct Case {
        const char* name;
        long long size;
    };
    // The cases cover a size below one piece, exactly one piece, and a size spanning many pieces.
    const Case kCases[] = {
        {"small", 1000},
        {"exactly one piece", kRawPieceSize},
        {"five MiB", 5 * 1024 * 1024},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh probe and pool for each case keep the single raw-result slot and the message
        // indexes local to that case.
        CConnectionProbe probe;
        CIncomingConnectionPool pool(1);
        LoopbackPair pair;
        ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
        ASSERT_TRUE(pool.addConnection(pair.server.Get(), new CTestConnection(&pool, &probe)));
        (void)pair.server.Release();
        std::string raw(static_cast<size_t>(c.size), '\0');
        for (size_t i = 0; i < raw.size(); ++i) {
            // A position-dependent pattern, so a lost, duplicated or reordered piece changes the
            // bytes received.
            raw[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        // The header, the raw bytes and the next message are sent back to back. Raw mode must end
        // exactly at the announced count, or "<after/>" would be read as raw data.
        ASSERT_TRUE(SendAll(pair.client.Get(), Frame(kRawCommand, 5, std::to_string(c.size))));
        ASSERT_TRUE(SendAll(pair.client.Get(), raw.data(), raw.size()));
        ASSERT_TRUE(SendAll(pair.client.Get(), Frame(1001, 6, "<after/>")));
        ASSERT_TRUE(probe.WaitForRawResult());
        EXPECT_EQ(2, probe.RawResult());
        ASSERT_TRUE(probe.WaitForMessages(2));
        EXPECT_EQ("<after/>", probe.Messages()[1].body);  // back in message mode
        EXPECT_TRUE(probe.Raw() == raw);
        // Every piece carries at least one byte and at most kRawPieceSize.
        for (int piece : probe.Pieces()) {
            EXPECT_GT(piece, 0);
            EXPECT_LE(piece, kRawPieceSize);
        }
        pair.client.Reset();
        ASSERT_TRUE(probe.WaitForDestroyed(1));
    }
}

TEST_F(TransportTest, PeerClosingInsideRawBytesFailsTheTransfer) {
    LoopbackPair pair;
    const std::string name = Connect(&pair);
    ASSERT_FALSE(name.empty());
    // 1000 raw bytes are announced but only 10 are sent before the peer closes. DoHardWork sees
    // recv return 0 and the transfer ends with result 0.
    ASSERT_TRUE(SendAll(pair.client.Get(), Frame(kRawCommand, 5, "1000")));
    ASSERT_TRUE(SendAll(pair.client.Get(), std::string(10, 'r').data(), 10));
    pair.client.Reset();
    ASSERT_TRUE(m_probe.WaitForRawResult());
    EXPECT_EQ(0, m_probe.RawResult());
    ASSERT_TRUE(m_probe.WaitForDestroyed(1));
    EXPECT_EQ(1u, CountLogLinesContaining(name + " DoHardWork() error. Recv result: 0"));
}

// The real default: a peer silent for 15 seconds is dropped, not sooner.
TEST_F(TransportTest, LongSilenceOfFifteenSecondsEndsTheConnection) {
    LoopbackPair pair;
    const std::string name = Connect(&pair);
    ASSERT_FALSE(name.empty());
    const auto start = std::chrono::steady_clock::now();
    // The wait allows up to 18 s, and at least 14 s must have passed, which leaves slack around
    // the 15 s default.
    EXPECT_TRUE(WaitForPeerClose(pair.client.Get(), 18000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
    ASSERT_TRUE(m_probe.WaitForDestroyed(1));
    EXPECT_EQ(1u,
              CountLogLinesContaining(name + " ::select timeout. Current command: 0. Timeout: 15"));
}

}  // namespace
