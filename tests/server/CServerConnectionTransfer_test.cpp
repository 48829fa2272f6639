// A connection handed straight to a pool: first messages the listener never
// lets through, the raw receive steps, keep-alive pings, and what the
// connection's end tells the core and the user interface.

#include <gtest/gtest.h>

#include <numeric>

#include "foundation/ResultCodes.h"
#include "protocol/CommandId.h"
#include "protocol/CReceiveDataBuffer.h"
#include "server/ConnectionTestSupport.h"
#include "support/Deadline.h"

namespace connection_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

// Each byte is (i * 131 + 7) & 0xFF, e.g. 7, 138, 13 for i = 0, 1, 2. Because 131 is odd, every
// 256 bytes run through all 256 values, so a dropped, repeated or reordered piece fails the
// comparison unless it is shifted by a multiple of 256.
std::vector<char> Pattern(size_t size) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    return bytes;
}

// Adds a helper to DirectConnectionTest that brings the sync connection through handshake and
// authorisation, the state a file upload or a long job needs.
class RawConnectionTest : public DirectConnectionTest {
protected:
    // Handshake and authorisation of a sync device on the direct connection.
    void Authorise(const std::wstring& name, const std::string& mac) {
        // The PIN is read from the core, so authorisation uses whatever code it currently holds;
        // both replies must carry code 0.
        DeviceMessage reply;
        ASSERT_TRUE(m_client.Handshake(eConnSync, &reply));
        ASSERT_EQ(0, reply.code);
        ASSERT_TRUE(m_client.Authorise(name, mac, m_core->GetPINCode(), &reply));
        ASSERT_EQ(0, reply.code);
    }
};

// Start hands a fresh connection to the pool for each case. Any first message that is not a
// well-formed handshake with the right marker ends it without a reply, and the pool empties.
TEST_F(RawConnectionTest, FirstMessageMustBeAGoodHandshake) {
    struct Case {
        const char* what;
        int command;
        std::string body;
        const char* logged;  // nullptr: nothing particular is logged
    };
    std::string offByOne = kApplicationMarker;
    // Swapping index 1 between '8' and '9' keeps the length but always changes that one character.
    offByOne[1] = offByOne[1] == '8' ? '9' : '8';
    const Case kCases[] = {
        {"authorisation before the handshake", eAuthorise,
         CDeviceTestClient::AuthorisationBody(L"Early", "ea:rly", "1234"), nullptr},
        {"ping before the handshake", ePing, "", nullptr},
        {"wrong marker", eHandShakeRequest, CDeviceTestClient::HandshakeBody(offByOne, 1),
         " Invalid application marker. No connection established."},
        {"not XML", eHandShakeRequest, "<Root><HandShakeRequest",
         " ProceedHandshake. Failed to parse incoming data"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Cases with no expected line take no baseline; cases with one must add exactly one
        // matching line.
        const size_t before = c.logged ? test_support::CountLogLinesContaining(c.logged) : 0;
        Start(eConnSync);
        ASSERT_TRUE(m_client.Send(c.command, c.body));
        DeviceMessage reply;
        EXPECT_FALSE(m_client.ReadMessage(&reply));
        EXPECT_TRUE(m_client.WaitForServerClose(3000));
        // The pool must be empty before the next case starts its own connection.
        ASSERT_TRUE(m_pool.WaitUntilEmpty(test_support::DeadlineMs(3000)));
        if (c.logged) {
            EXPECT_EQ(before + 1, test_support::CountLogLinesContaining(c.logged));
        }
    }
}

TEST_F(RawConnectionTest, RawReceiveMovesPiecesOfAtMostTwoMebibytes) {
    struct Case {
        const char* what;
        size_t size;
    };
    // One byte, exactly kRawPieceSize, and five mebibytes, which needs several pieces.
    const Case kCases[] = {
        {"one byte", 1},
        {"exactly one piece", static_cast<size_t>(kRawPieceSize)},
        {"five mebibytes", 5u * 1024 * 1024},
    };
    int device = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The record is reset so that WaitForRaw sees only this case's transfer.
        m_shared->raw = RawTransferRecord();
        Start(eConnSync);
        Authorise(L"Uploader " + std::to_wstring(device), "up:" + std::to_string(device));
        ++device;
        const std::vector<char> file = Pattern(c.size);
        // The eRecvMediaFile body is the byte count as decimal text; the file follows as raw bytes
        // with no framing.
        ASSERT_TRUE(m_client.Send(eRecvMediaFile, std::to_string(c.size)));
        ASSERT_TRUE(m_client.SendRaw(file.data(), file.size()));
        DeviceMessage reply;
        ASSERT_TRUE(m_client.ReadReply(&reply));
        EXPECT_EQ(0, reply.code);
        // WaitForRaw waits up to 5000 ms. done, completed and error 0 together mean every
        // announced byte was taken.
        const RawTransferRecord raw = WaitForRaw(5000);
        ASSERT_TRUE(raw.done);
        EXPECT_TRUE(raw.completed);
        EXPECT_EQ(0, raw.error);
        EXPECT_EQ(file, raw.bytes);
        for (int piece : raw.pieces) {
            EXPECT_GT(piece, 0);
            EXPECT_LE(piece, kRawPieceSize);
        }
        // Only a lower bound, ceil(size / kRawPieceSize). With 2 MiB pieces, 5 MiB needs at least
        // (5 + 1) / 2 = 3 pieces, and one byte or exactly one piece needs 1; the socket may split
        // the data further.
        EXPECT_GE(raw.pieces.size(), (c.size + kRawPieceSize - 1) / kRawPieceSize);
        // Back in message mode afterwards: the connection still takes a ping.
        ASSERT_TRUE(m_client.Send(ePing, ""));
        EXPECT_TRUE(m_client.ExpectSilence(200));
        // Closing and waiting for the pool to drain keeps each case on its own connection.
        m_client.Close();
        ASSERT_TRUE(m_pool.WaitUntilEmpty(test_support::DeadlineMs(3000)));
    }
}

// An upload announces 2000 bytes but delivers 1000 and is cut off in three ways. The record's
// error tells them apart: kFailed when the peer closes, kConnectionError on a time-out or a server
// stop.
TEST_F(RawConnectionTest, InterruptedRawReceiveReportsWhy) {
    enum class Interruption { ePeerCloses, ePeerFallsSilent, eServerStops };
    struct Case {
        const char* what;
        Interruption interruption;
        int error;
    };
    const Case kCases[] = {
        {"the peer closes its socket", Interruption::ePeerCloses, result::kFailed},
        {"the peer stops sending", Interruption::ePeerFallsSilent, result::kConnectionError},
        {"the server stops", Interruption::eServerStops, result::kConnectionError},
    };
    // The wait of one raw step is the connection's own time-out; a second
    // keeps the silent case short.
    m_shared->hardTimeoutSeconds = 1;
    int device = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        m_shared->raw = RawTransferRecord();
        // Reset so that WaitForRawBytes counts only this case's bytes.
        m_shared->rawReceived = 0;
        const size_t stopLines = test_support::CountLogLinesContaining(
            "  File transfer is stopped by 'STOP SERVER' command");
        Start(eConnSync);
        Authorise(L"Breaker " + std::to_wstring(device), "br:" + std::to_string(device));
        ++device;
        const std::vector<char> half = Pattern(1000);
        ASSERT_TRUE(m_client.Send(eRecvMediaFile, "2000"));
        ASSERT_TRUE(m_client.SendRaw(half.data(), half.size()));
        // In the close and stop cases, the test first waits until the 1000 bytes have arrived, so
        // the interruption hits while the loop still expects the second half. The silent case
        // needs no wait, because the one-second time-out ends it.
        switch (c.interruption) {
            case Interruption::ePeerCloses:
                // The first half has arrived: the loop is mid-file.
                ASSERT_TRUE(WaitForRawBytes(half.size(), 10000));
                m_client.Close();
                break;
            case Interruption::ePeerFallsSilent:
                break;
            case Interruption::eServerStops:
                ASSERT_TRUE(WaitForRawBytes(half.size(), 10000));
                m_pool.TerminateAll();
                break;
        }
        const RawTransferRecord raw = WaitForRaw(5000);
        ASSERT_TRUE(raw.done);
        EXPECT_FALSE(raw.completed);
        EXPECT_EQ(c.error, raw.error);
        // Only the server stop writes the 'STOP SERVER' line, once for the stopped transfer.
        if (c.interruption == Interruption::eServerStops) {
            EXPECT_EQ(stopLines + 1, test_support::CountLogLinesContaining(
                                         "  File transfer is stopped by 'STOP SERVER' command"));
        }
        // Still needed in the silent and stop cases, where the client socket is open.
        m_client.Close();
        ASSERT_TRUE(m_pool.WaitUntilEmpty(test_support::DeadlineMs(5000)));
    }
}

TEST_F(RawConnectionTest, KeepAlivePingsCarryTheRequestIdAndStopWithTheWork) {
    struct Case {
        const char* what;
        uint32_t intervalMs;
        int workMs;
        size_t minPings;
        size_t maxPings;  // 0: no upper bound checked
    };
    // Long work over 450 ms with a 100 ms interval gives pings near 0, 100, 200, 300 and 400 ms,
    // up to five. Requiring at least three leaves room for scheduling delays.
    const Case kCases[] = {
        // Work shorter than the interval: the ping at the start only, and the
        // stop does not wait the interval out.
        {"short work", 10000, 0, 1, 1},
        // A ping at once, then one per interval while the work lasts.
        {"long work", 100, 450, 3, 0},
    };
    int device = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        m_shared->keepAliveIntervalMs = c.intervalMs;
        m_shared->longWorkMs = c.workMs;
        Start(eConnSync);
        Authorise(L"Checker " + std::to_wstring(device), "ch:" + std::to_string(device));
        ++device;
        // PingCount is cumulative per client, so only pings after this baseline belong to this
        // job.
        const size_t pingsBefore = m_client.PingCount();
        ASSERT_TRUE(m_client.Send(eCheckMediaFilesList, "", 314));
        DeviceMessage reply;
        // Without the prompt stop of the short job the reply would come only
        // after the 10 s interval, past the client's 5 s read limit.
        ASSERT_TRUE(m_client.ReadReply(&reply));
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ(314, reply.requestId);
        const size_t pings = m_client.PingCount() - pingsBefore;
        EXPECT_GE(pings, c.minPings);
        if (c.maxPings != 0) {
            EXPECT_LE(pings, c.maxPings);
        }
        // Each ping of this job repeats request id 314 of the command it keeps alive.
        for (size_t i = pingsBefore; i < m_client.PingCount(); ++i) {
            EXPECT_EQ(314, m_client.PingRequestIds()[i]);
        }
        // No ping after the reply: the thread has ended.
        EXPECT_TRUE(m_client.ExpectSilence(400));
        m_client.Close();
        ASSERT_TRUE(m_pool.WaitUntilEmpty(test_support::DeadlineMs(3000)));
    }
}

// The count is cumulative: the zero-length first job adds one ping. The 400 ms second job, with a
// 10 s interval, brings the total to 3, so it contributed two.
TEST_F(RawConnectionTest, SecondLongJobStartsWithTwoPings) {
    m_shared->keepAliveIntervalMs = 10000;
    Start(eConnSync);
    Authorise(L"Twice", "tw:ice");
    DeviceMessage reply;
    m_shared->longWorkMs = 0;
    ASSERT_TRUE(m_client.Request(eCheckMediaFilesList, "", &reply));
    EXPECT_EQ(1u, m_client.PingCount());
    m_shared->longWorkMs = 400;
    ASSERT_TRUE(m_client.Request(eCheckMediaFilesList, "", &reply));
    EXPECT_EQ(3u, m_client.PingCount());
}

TEST_F(RawConnectionTest, ReplyThatCannotBeBuiltClosesTheConnection) {
    Start(eConnSync);
    Authorise(L"Unlucky", "un:lucky");
    // An empty eEndFileRecv on an authorised sync connection is expected to produce a reply that
    // cannot be built.
    ASSERT_TRUE(m_client.Send(eEndFileRecv, ""));
    // No header-less bytes and no empty frame: the connection just ends.
    DeviceMessage reply;
    EXPECT_FALSE(m_client.ReadMessage(&reply));
    EXPECT_TRUE(m_client.WaitForServerClose(3000));
    // At least one line with no baseline, because earlier tests may have logged the same text.
    EXPECT_LE(1u, test_support::CountLogLinesContaining(
                      " The reply could not be built; the connection is closed"));
}

// Only a sync connection that received files raises a files event when it ends, carrying the
// device name and the filesToCount value.
TEST_F(RawConnectionTest, EndOfSyncConnectionReportsReceivedFiles) {
    struct Case {
        const char* what;
        ConnType type;
        int files;
        bool event;
    };
    const Case kCases[] = {
        {"sync connection with three files", eConnSync, 3, true},
        {"sync connection with none", eConnSync, 0, false},
        {"browse connection", eConnBrowse, 2, false},
    };
    int device = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CRecordingHandler handler;
        // The handler lives on this stack frame. It stays installed until the pool has emptied, so
        // the end-of-connection event can reach it, and is removed before it goes out of scope.
        EventDispatcher::Instance()->setHandler(&handler);
        m_shared->filesToCount = c.files;
        Start(c.type);
        const std::wstring name = L"Counter " + std::to_wstring(device);
        DeviceMessage reply;
        ASSERT_TRUE(m_client.Handshake(c.type, &reply));
        ASSERT_TRUE(m_client.Authorise(name, "co:" + std::to_string(device),
                                       m_core->GetPINCode(), &reply));
        ASSERT_EQ(0, reply.code);
        ++device;
        // This request runs on the authorised connection before the close that triggers the end
        // report.
        ASSERT_TRUE(m_client.Request(eCountNewFiles, "", &reply));
        m_client.Close();
        ASSERT_TRUE(m_pool.WaitUntilEmpty(test_support::DeadlineMs(3000)));
        EventDispatcher::Instance()->setHandler(nullptr);
        const auto events = handler.Files();
        // Three files on sync give one event with the device name and 3; zero files on sync and
        // two on browse give none.
        if (c.event) {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(name, events[0].device);
            EXPECT_EQ(c.files, events[0].count);
        } else {
            EXPECT_TRUE(events.empty());
        }
        // Whether or not an event was raised, the connection's entry has left the current sync
        // list.
        EXPECT_TRUE(m_core->GetCurrentSyncList().empty());
    }
}

}  // namespace
}  // namespace connection_test
