// The receive and send buffers step by step on a real loopback socket, with
// no poll thread: phases, raw mode, growth and send failures.

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/CReceiveDataBuffer.h"
#include "protocol/CSendDataBuffer.h"
#include "protocol/FrameHeader.h"
#include "support/LoopbackSockets.h"
#include "protocol/TestConnection.h"

using transport_test::Frame;
using test_support::CountLogLinesContaining;
using test_support::LoopbackPair;
using test_support::SendAll;

namespace {

class ReceiveBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::MakeLoopbackPair(&m_pair));
        m_buffer.SetSocket(m_pair.server.Get());
        m_buffer.SetLogName("BUF" + std::to_string(++s_counter));
    }
    static int s_counter;
    LoopbackPair m_pair;
    CReceiveDataBuffer m_buffer;
};
int ReceiveBufferTest::s_counter = 0;

TEST_F(ReceiveBufferTest, StartsReadingAHeader) {
    EXPECT_EQ(0, m_buffer.GetPhase());
    EXPECT_EQ(16, m_buffer.GetExpected());
    EXPECT_EQ(0, m_buffer.GetDone());
    EXPECT_EQ(1000, m_buffer.GetCommandId());
    EXPECT_EQ(0, m_buffer.GetRequestId());
    EXPECT_EQ(16u, m_buffer.GetBuffer().size());
}

TEST_F(ReceiveBufferTest, HeaderThenBodyThenBackToHeader) {
    ASSERT_TRUE(SendAll(m_pair.client.Get(), Frame(1002, 77, "hello")));
    EXPECT_EQ(kBufferMore, m_buffer.DoWork());  // the header: exactly 16 bytes asked
    EXPECT_EQ(1, m_buffer.GetPhase());
    EXPECT_EQ(5, m_buffer.GetExpected());
    EXPECT_EQ(1002, m_buffer.GetCommandId());
    EXPECT_EQ(77, m_buffer.GetRequestId());
    EXPECT_EQ(kBufferComplete, m_buffer.DoWork());
    EXPECT_EQ("hello", std::string(m_buffer.GetBody()));
    ASSERT_GE(m_buffer.GetBuffer().size(), 6u);
    EXPECT_EQ('\0', m_buffer.GetBuffer()[5]);

    m_buffer.PrepareBuffer();
    EXPECT_EQ(0, m_buffer.GetPhase());
    EXPECT_EQ(16, m_buffer.GetExpected());
    EXPECT_EQ(1002, m_buffer.GetCommandId());  // kept until the next header
    EXPECT_EQ(77, m_buffer.GetRequestId());
}

TEST_F(ReceiveBufferTest, HeaderWithoutBodyCompletesAtOnce) {
    ASSERT_TRUE(SendAll(m_pair.client.Get(), Frame(1003, 1, "")));
    EXPECT_EQ(kBufferComplete, m_buffer.DoWork());
    EXPECT_TRUE(m_buffer.GetBody().empty());
    EXPECT_EQ(1003, m_buffer.GetCommandId());
}

TEST_F(ReceiveBufferTest, AnnouncedLengthIsNotReservedUpFront) {
    m_buffer.SetMaxBodyLength(kMaxBodyAuthorised);
    ASSERT_TRUE(SendAll(m_pair.client.Get(), Frame(kMaxBodyAuthorised, 1001, 1, "ten bytes!")));
    EXPECT_EQ(kBufferMore, m_buffer.DoWork());
    EXPECT_EQ(kBufferMore, m_buffer.DoWork());
    EXPECT_EQ(10, m_buffer.GetDone());
    // A peer that announces 64 MiB and sends ten bytes costs far less.
    EXPECT_LT(m_buffer.GetBuffer().capacity(), 1024u * 1024u);
}

TEST_F(ReceiveBufferTest, TheGateDecidesBeforeAByteOfTheBodyIsRead) {
    struct Asked {
        int command;
        long long length;
        int queued;  // body bytes still in the socket when it was asked
    };
    std::vector<Asked> asked;
    bool admit = true;
    m_buffer.SetBodyGate([&](int command, long long length) {
        int queued = -1;
        (void)::ioctl(m_pair.server.Get(), FIONREAD, &queued);
        asked.push_back({command, length, queued});
        return admit;
    });
    ASSERT_TRUE(SendAll(m_pair.client.Get(), Frame(1003, 1, "")));
    EXPECT_EQ(kBufferComplete, m_buffer.DoWork());
    EXPECT_TRUE(asked.empty()) << "a message without body passes no gate";

    m_buffer.PrepareBuffer();
    ASSERT_TRUE(SendAll(m_pair.client.Get(), Frame(2004, 2, "twelve bytes")));
    EXPECT_EQ(kBufferMore, m_buffer.DoWork());
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(2004, asked[0].command);
    EXPECT_EQ(12, asked[0].length);
    EXPECT_EQ(12, asked[0].queued);
    EXPECT_GE(m_buffer.GetBuffer().capacity(), 13u);  // admitted: room for all of it
    EXPECT_EQ(kBufferComplete, m_buffer.DoWork());
    EXPECT_EQ("twelve bytes", std::string(m_buffer.GetBody()));

    // Refused: the step fails and the body stays unread.
    admit = false;
    m_buffer.PrepareBuffer();
    ASSERT_TRUE(SendAll(m_pair.client.Get(), Frame(2100, 3, "refused")));
    EXPECT_EQ(kBufferFailed, m_buffer.DoWork());
    ASSERT_EQ(2u, asked.size());
    int queued = -1;
    ASSERT_EQ(0, ::ioctl(m_pair.server.Get(), FIONREAD, &queued));
    EXPECT_EQ(7, queued);
}

TEST_F(ReceiveBufferTest, PeerGoneEndsTheStep) {
    m_pair.client.Reset();
    EXPECT_EQ(kBufferFailed, m_buffer.DoWork());
    EXPECT_EQ(1u, CountLogLinesContaining(m_buffer.GetLogName() +
                                          " ::proceedRead error. Recv result: 0"));
}

TEST_F(ReceiveBufferTest, RawModeCountsPiecesUpToTheExpectedBytes) {
    m_buffer.PrepareForHardWork(10);
    EXPECT_EQ(10, m_buffer.GetExpected());
    ASSERT_TRUE(SendAll(m_pair.client.Get(), "abcd", 4));
    int received = -7;
    EXPECT_EQ(kBufferMore, m_buffer.DoHardWork(received));
    EXPECT_EQ(4, received);
    ASSERT_TRUE(SendAll(m_pair.client.Get(), "efghijKLMN", 10));  // 4 bytes past the transfer
    EXPECT_EQ(kBufferComplete, m_buffer.DoHardWork(received));
    EXPECT_EQ(6, received);  // never reads past the expected bytes
    EXPECT_EQ("efghij", std::string(m_buffer.GetRawPiece(), 6));
    // The bytes after the transfer are the next header's business.
    m_buffer.PrepareBuffer();
    const std::vector<char> rest = test_support::ReceiveUpTo(m_pair.server.Get(), 4, 1000);
    EXPECT_EQ("KLMN", std::string(rest.begin(), rest.end()));
}

TEST_F(ReceiveBufferTest, RawModePeerGoneFails) {
    m_buffer.PrepareForHardWork(100);
    m_pair.client.Reset();
    int received = -7;
    EXPECT_EQ(kBufferFailed, m_buffer.DoHardWork(received));
    EXPECT_EQ(0, received);
    EXPECT_EQ(1u, CountLogLinesContaining(m_buffer.GetLogName() +
                                          " DoHardWork() error. Recv result: 0"));
}

// Loopback delivery is quick but not instant: waits until `socket` has
// bytes (or the peer's close) queued.
bool WaitReadable(int socket) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    return ::poll(&entry, 1, 2000) == 1;
}

TEST_F(ReceiveBufferTest, TryStepsWaitForNothingAndChangeNothingOnAnEmptySocket) {
    const int server = m_pair.server.Get();
    const int client = m_pair.client.Get();
    EXPECT_EQ(kBufferWouldBlock, m_buffer.TryWork());
    EXPECT_EQ(0, m_buffer.GetPhase());
    EXPECT_EQ(0, m_buffer.GetDone());

    // A body that arrives in two parts, with an empty socket between them.
    const std::vector<char> frame = Frame(1002, 5, "hello");
    ASSERT_TRUE(SendAll(client, frame.data(), frame.size() - 3));
    ASSERT_TRUE(WaitReadable(server));
    EXPECT_EQ(kBufferMore, m_buffer.TryWork());  // the header
    ASSERT_TRUE(WaitReadable(server));
    EXPECT_EQ(kBufferMore, m_buffer.TryWork());  // "he"
    EXPECT_EQ(kBufferWouldBlock, m_buffer.TryWork());
    EXPECT_EQ(1, m_buffer.GetPhase());
    EXPECT_EQ(2, m_buffer.GetDone());
    ASSERT_TRUE(SendAll(client, frame.data() + frame.size() - 3, 3));
    ASSERT_TRUE(WaitReadable(server));
    EXPECT_EQ(kBufferComplete, m_buffer.TryWork());
    EXPECT_EQ("hello", std::string(m_buffer.GetBody()));

    m_buffer.PrepareForHardWork(4);
    const char* piece = m_buffer.GetRawPiece();
    int received = -7;
    EXPECT_EQ(kBufferWouldBlock, m_buffer.TryHardWork(received));
    EXPECT_EQ(0, received);
    EXPECT_EQ(0, m_buffer.GetDone());
    ASSERT_TRUE(SendAll(client, "wxyz", 4));
    ASSERT_TRUE(WaitReadable(server));
    EXPECT_EQ(kBufferComplete, m_buffer.TryHardWork(received));
    EXPECT_EQ("wxyz", std::string(m_buffer.GetRawPiece(), 4));

    // The next upload of the connection reuses the piece buffer; a closed
    // peer is a failure, never "would block".
    m_buffer.PrepareBuffer();
    m_buffer.PrepareForHardWork(4);
    EXPECT_EQ(piece, m_buffer.GetRawPiece());
    m_pair.client.Reset();
    ASSERT_TRUE(WaitReadable(server));
    EXPECT_EQ(kBufferFailed, m_buffer.TryHardWork(received));
    EXPECT_EQ(0, received);
}

class SendBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::MakeLoopbackPair(&m_pair));
        m_buffer.SetSocket(m_pair.server.Get());
        m_buffer.SetLogName("SND" + std::to_string(++s_counter));
    }
    static int s_counter;
    LoopbackPair m_pair;
    CSendDataBuffer m_buffer;
};
int SendBufferTest::s_counter = 0;

TEST_F(SendBufferTest, SendsWholeBuffersAndRawBytes) {
    struct Case {
        const char* name;
        std::vector<char> bytes;
        bool copy;  // SendBuffer rather than SendBytes
    };
    const Case kCases[] = {
        {"empty vector", {}, true},
        {"empty bytes", {}, false},
        {"framed message", Frame(3000, 5, "<Root/>"), true},
        {"one MiB piece", std::vector<char>(1024 * 1024, 'p'), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool sent = false;
        std::vector<char> got;
        // The peer reads on this thread after the send, so stay within what
        // the socket buffers hold or read concurrently for larger pieces.
        std::thread reader([&] {
            got = test_support::ReceiveUpTo(m_pair.client.Get(), c.bytes.size(), 3000);
        });
        sent = c.copy ? m_buffer.SendBuffer(c.bytes) : m_buffer.SendBytes(c.bytes.data(), c.bytes.size());
        reader.join();
        EXPECT_TRUE(sent);
        EXPECT_EQ(c.bytes, got);
        EXPECT_EQ(m_buffer.GetExpected(), m_buffer.GetDone());
    }
}

TEST_F(SendBufferTest, PeerGoneFailsWithoutEndingTheProcess) {
    m_pair.client.Reset();
    const std::vector<char> piece(64 * 1024, 'x');
    bool failed = false;
    // The first sends may still land in the socket buffer; after the reset
    // they fail (EPIPE, and no SIGPIPE kills the test).
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !m_buffer.SendBuffer(piece);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(1u, CountLogLinesContaining(m_buffer.GetLogName() + " DoWork() error. send result: -1"));
}

TEST_F(SendBufferTest, APeerThatStopsTakingBytesFailsTheSendOnceTheStallLimitPassesWithout) {
    m_buffer.SetStallMilliseconds(300);
    // The peer takes the first MiB (more calls than one move bytes), then
    // nothing: the limit runs from the last byte taken, not per call.
    std::thread reader([&] { (void)test_support::ReceiveUpTo(m_pair.client.Get(), 1 << 20, 3000); });
    const std::vector<char> big(32 * 1024 * 1024, 'b');
    EXPECT_FALSE(m_buffer.SendBytes(big.data(), big.size()));
    reader.join();
    EXPECT_GE(m_buffer.GetDone(), 1 << 20);
    EXPECT_LT(m_buffer.GetDone(), m_buffer.GetExpected());
    EXPECT_EQ(1u, CountLogLinesContaining(m_buffer.GetLogName() +
                                          " DoWork() error. send result: -1 (send timed out: "
                                          "the peer took no byte for 300 ms)"));
}

TEST_F(SendBufferTest, ASlowPeerThatKeepsTakingBytesIsNeverCutOff) {
    m_buffer.SetStallMilliseconds(300);
    // 4 MiB taken 256 KiB every 60 ms: the whole send lasts far longer than
    // the stall limit, yet no pause of the peer reaches it.
    const std::vector<char> big(4 * 1024 * 1024, 's');
    // Small socket buffers, so the send waits on the reader throughout.
    const int small = 64 * 1024;
    ASSERT_EQ(0, ::setsockopt(m_pair.server.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    ASSERT_EQ(0, ::setsockopt(m_pair.client.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    std::vector<char> got;
    std::thread reader([&] {
        while (got.size() < big.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const std::vector<char> piece =
                test_support::ReceiveUpTo(m_pair.client.Get(), 256 * 1024, 3000);
            if (piece.empty()) {
                break;
            }
            got.insert(got.end(), piece.begin(), piece.end());
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_buffer.SendBytes(big.data(), big.size()));
    const auto took = std::chrono::steady_clock::now() - start;
    reader.join();
    EXPECT_EQ(big, got);
    // Shows the case is the one that matters: longer than one stall limit.
    EXPECT_GT(took, std::chrono::milliseconds(300));
}

}  // namespace
