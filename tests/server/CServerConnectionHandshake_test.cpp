// The handshake through the real listener: marker, connection types, a
// stopped server, a lost storage folder, and commands the state refuses.

#include <gtest/gtest.h>

#include "foundation/ResultCodes.h"
#include "protocol/CommandId.h"
#include "server/ConnectionTestSupport.h"
#include "support/Deadline.h"

namespace connection_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

// The marker with its last hexadecimal digit changed.
std::string MarkerOffByOne() {
    // Swapping between '8' and '9' means the character always changes, whatever it held, so the
    // copy has the marker's length and differs from it in exactly one position.
    std::string marker = kApplicationMarker;
    marker[marker.size() - 2] = marker[marker.size() - 2] == '8' ? '9' : '8';
    return marker;
}

// Calls the static packet check directly on framed bytes, with no socket, to show which bytes
// decide acceptance and when the out-parameter gets written.
TEST(IsServerConnectionPacket, AcceptsOnlyAHandshakeWithTheMarker) {
    const std::string right = kApplicationMarker;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    struct Case {
        const char* what;
        std::vector<char> bytes;
        bool accepted;
        int type;  // expected type when the body parsed; -9: left untouched
    };
    // The other cases are built from this well-formed frame or compared against it; it has request
    // id 1 and syncthread 0, which the first case expects back as eConnBrowse.
    const std::vector<char> good =
        CDeviceTestClient::Frame(eHandShakeRequest, 1, CDeviceTestClient::HandshakeBody(right, 0));
    std::vector<char> wrongHeader = good;
    // Byte 11 lies inside the first 16 bytes, which the header-only case keeps, so this changes
    // the header while the body stays the same.
    wrongHeader[11] = 0x55;  // another command id: the header is not looked at
    // The type is written whenever the body parses as XML, even when the marker is wrong or
    // missing; only an unparsable or absent body leaves the -9 sentinel. A missing syncthread
    // attribute gives eConnSync, syncthread 3 is expected as eConnPending and syncthread 2 as
    // eConnGui.
    const Case kCases[] = {
        {"browse handshake", good, true, eConnBrowse},
        {"header ignored", wrongHeader, true, eConnBrowse},
        {"syncthread missing means sync",
         CDeviceTestClient::Frame(eHandShakeRequest, 1,
                                  declaration + "<Root><HandShakeRequest marker=\"" + right +
                                      "\"/></Root>"),
         true, eConnSync},
        {"wrong marker still reports its type",
         CDeviceTestClient::Frame(eHandShakeRequest, 1,
                                  CDeviceTestClient::HandshakeBody(MarkerOffByOne(), 3)),
         false, eConnPending},
        {"marker missing",
         CDeviceTestClient::Frame(eHandShakeRequest, 1,
                                  declaration + "<Root><HandShakeRequest syncthread=\"2\"/></Root>"),
         false, eConnGui},
        {"not XML", CDeviceTestClient::Frame(eHandShakeRequest, 1, "<Root><HandShake"), false, -9},
        {"header only", std::vector<char>(good.begin(), good.begin() + 16), false, -9},
        {"nothing", std::vector<char>(), false, -9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The copy gives a non-const buffer to pass on; the empty case hands over data() of an
        // empty vector with a length of 0.
        std::vector<char> bytes = c.bytes;
        // Seeded with -9, a value no parsed body is expected to yield, so an out-parameter left
        // untouched shows in the comparison below.
        ConnType type = static_cast<ConnType>(-9);
        EXPECT_EQ(c.accepted, CServerConnection::IsServerConnectionPacket(
                                  bytes.data(), static_cast<int>(bytes.size()), type));
        EXPECT_EQ(c.type, static_cast<int>(type));
    }
}

// Runs through a real socket with a fresh client per case, because a refused handshake closes the
// connection and an accepted one no longer takes a second handshake.
TEST_F(CoreConnectionTest, HandshakeAnswersEachTypeAndRefusesOthers) {
    struct Case {
        const char* what;
        int syncThread;
        std::string marker;
        bool answered;
    };
    // The four named connection types are answered. A marker that differs in one character, an
    // empty marker, the lower-case spelling in the case, and a syncthread of 7 or -1 get no reply
    // at all.
    const Case kCases[] = {
        {"browse", eConnBrowse, kApplicationMarker, true},
        {"sync", eConnSync, kApplicationMarker, true},
        {"administration", eConnGui, kApplicationMarker, true},
        {"pending push", eConnPending, kApplicationMarker, true},
        {"marker off by one character", eConnSync, MarkerOffByOne(), false},
        {"empty marker", eConnSync, "", false},
        {"lower-case marker", eConnSync, "{8e4c7a1d-2b9f-4f63-a5d0-3c71e9b6f248}", false},
        {"unknown type", 7, kApplicationMarker, false},
        {"negative type", -1, kApplicationMarker, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CDeviceTestClient client;
        ASSERT_TRUE(client.Connect(m_port));
        ASSERT_TRUE(client.Send(eHandShakeRequest,
                                CDeviceTestClient::HandshakeBody(c.marker, c.syncThread), 41));
        DeviceMessage reply;
        // A refusal sends no message, not even an error reply: the read must fail and the server
        // must close the socket within 3000 ms.
        if (!c.answered) {
            EXPECT_FALSE(client.ReadMessage(&reply));
            EXPECT_TRUE(client.WaitForServerClose(3000));
            continue;
        }
        // The reply is a standard response that echoes request id 41 from Send and carries code 0.
        // Its HandShakeResponse attributes report version 4.0 and the core's server id.
        ASSERT_TRUE(client.ReadReply(&reply));
        EXPECT_EQ(eStandardResponse, reply.commandId);
        EXPECT_EQ(41, reply.requestId);
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ("4", CDeviceTestClient::ReadAttribute(reply.body, "HandShakeResponse",
                                                        "versionmajor"));
        EXPECT_EQ("0", CDeviceTestClient::ReadAttribute(reply.body, "HandShakeResponse",
                                                        "versionminor"));
        EXPECT_EQ(m_core->GetServerID(),
                  CDeviceTestClient::ReadAttribute(reply.body, "HandShakeResponse", "serverid"));
        // Checked separately so that an empty id on both sides cannot pass the comparison above.
        EXPECT_FALSE(m_core->GetServerID().empty());
        // The server sends nothing more within 200 ms after the handshake reply.
        EXPECT_TRUE(client.ExpectSilence(200));
    }
}

// Disabling media sync puts the core into eServerStopped; in that state only eConnGui handshakes
// succeed.
TEST_F(CoreConnectionTest, StoppedServerAdmitsOnlyAdministrationClients) {
    ASSERT_EQ(0, m_core->EnableMediaSync(false));
    ASSERT_EQ(eServerStopped, m_core->GetServerState());
    // The log may already hold lines from earlier tests, so a baseline is taken and only the
    // difference is checked.
    const size_t logged = test_support::CountLogLinesContaining(
        " Server is stopped. Connection is not allowed");
    struct Case {
        int type;
        int code;
    };
    // Unlike a bad marker, a refused type still gets a reply carrying kServerStopped before the
    // socket closes; the administration client gets kOk and receives nothing further.
    const Case kCases[] = {
        {eConnBrowse, result::kServerStopped},
        {eConnSync, result::kServerStopped},
        {eConnPending, result::kServerStopped},
        {eConnGui, result::kOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        CDeviceTestClient client;
        ASSERT_TRUE(client.Connect(m_port));
        DeviceMessage reply;
        ASSERT_TRUE(client.Handshake(c.type, &reply));
        EXPECT_EQ(c.code, reply.code);
        if (c.code != result::kOk) {
            EXPECT_TRUE(client.WaitForServerClose(3000));
        } else {
            EXPECT_TRUE(client.ExpectSilence(200));
        }
    }
    // One log line per refused connection: the three refused types give baseline plus 3, and the
    // admitted administration client adds none.
    EXPECT_EQ(logged + 3, test_support::CountLogLinesContaining(
                              " Server is stopped. Connection is not allowed"));
}

TEST_F(CoreConnectionTest, MissingStorageFolderIsReportedAtTheHandshake) {
    // The folder is removed while the server runs, so only the handshakes that follow can notice
    // its loss.
    boost::filesystem::remove_all(m_storage);
    {
        // An administration client still gets in, and its handshake alone
        // already marks the storage as lost.
        CDeviceTestClient admin;
        ASSERT_TRUE(admin.Connect(m_port));
        DeviceMessage reply;
        ASSERT_TRUE(admin.Handshake(eConnGui, &reply));
        EXPECT_EQ(result::kOk, reply.code);
        EXPECT_EQ(eServerStorageLost, m_core->GetServerState());
    }
    // Each non-administration type is answered with kStorageNotFound and then disconnected, in the
    // state the administration handshake left behind.
    for (int type : {eConnBrowse, eConnSync, eConnPending}) {
        SCOPED_TRACE(type);
        CDeviceTestClient client;
        ASSERT_TRUE(client.Connect(m_port));
        DeviceMessage reply;
        ASSERT_TRUE(client.Handshake(type, &reply));
        EXPECT_EQ(result::kStorageNotFound, reply.code);
        EXPECT_TRUE(client.WaitForServerClose(3000));
    }
    // No baseline is taken and the log may already hold such lines, so this only requires at least
    // one line per refused client.
    EXPECT_LE(3u, test_support::CountLogLinesContaining(" Storage folder is not found."));
}

// Each case brings a sync connection past the handshake but not through authorisation, then sends
// a command that state does not take; the server closes without replying.
TEST_F(CoreConnectionTest, CommandsTheStateDoesNotAcceptEndTheConnectionSilently) {
    struct Case {
        const char* what;
        int command;
        std::string body;
    };
    const Case kCases[] = {
        {"a second handshake", eHandShakeRequest,
         CDeviceTestClient::HandshakeBody(kApplicationMarker, eConnSync)},
        {"a ping before authorisation", ePing, ""},
        {"a device command before authorisation", eGetDevices, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CDeviceTestClient client;
        ConnectAndHandshake(client, eConnSync);
        ASSERT_TRUE(client.Send(c.command, c.body));
        DeviceMessage reply;
        EXPECT_FALSE(client.ReadMessage(&reply));
        EXPECT_TRUE(client.WaitForServerClose(3000));
    }
}

// After the handshake (administration) or authorisation (other types), a command meant for another
// connection type, or an unknown id such as 4321, is dropped with no reply, and the connection is
// not closed.
TEST_F(CoreConnectionTest, AuthorisedConnectionsIgnoreCommandsOfOtherTypes) {
    struct Case {
        const char* what;
        int type;
        int command;
    };
    const Case kCases[] = {
        {"file list on an administration client", eConnGui, eGetMediaFileList},
        {"upload on an administration client", eConnGui, eRecvMediaFile},
        {"preferences on a sync connection", eConnSync, eGetPreferences},
        {"start/stop on a browse connection", eConnBrowse, eStartStop},
        {"pending offer on a sync connection", eConnSync, ePendingFileIntent},
        {"devices on a pending-push connection", eConnPending, eGetDevices},
        {"an unknown command", eConnSync, 4321},
    };
    // Gives each authorised case its own name and address, e.g. "Ignoring 0" with "ig:0", then
    // "Ignoring 1" with "ig:1".
    int device = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CDeviceTestClient client;
        // Administration clients are used straight after the handshake; the other types are
        // authorised first.
        if (c.type == eConnGui) {
            ConnectAndHandshake(client, c.type);
        } else {
            ConnectAndAuthorise(client, c.type, L"Ignoring " + std::to_wstring(device),
                                "ig:" + std::to_string(device));
            ++device;
        }
        ASSERT_TRUE(client.Send(c.command, ""));
        EXPECT_TRUE(client.ExpectSilence(300));
        // Still open and served: a ping is taken (and not answered).
        ASSERT_TRUE(client.Send(ePing, ""));
        EXPECT_TRUE(client.ExpectSilence(200));
    }
}

// On every type, a ping logs exactly one " Ping Response" line and gets no answer. Only
// eConnPending receives a message, and it comes from its own dialogue.
TEST_F(CoreConnectionTest, PingIsLoggedAndNotAnsweredOnEveryType) {
    // The pending-push dialogue is led by the server: a ping waits in the
    // socket until the wait for a task is over, and the only message the
    // device gets is the dialogue's own "nothing pending".
    m_core->SetPendingTaskWaitMilliseconds(300);
    int device = 0;
    for (int type : {eConnBrowse, eConnSync, eConnGui, eConnPending}) {
        SCOPED_TRACE(type);
        // A fresh baseline per type, so each single ping must add exactly one matching line.
        const size_t before = test_support::CountLogLinesContaining(" Ping Response");
        CDeviceTestClient client;
        if (type == eConnGui) {
            ConnectAndHandshake(client, type);
        } else {
            ConnectAndAuthorise(client, type, L"Pinging " + std::to_wstring(device),
                                "pi:" + std::to_string(device));
            ++device;
        }
        ASSERT_TRUE(client.Send(ePing, ""));
        // The shortened 300 ms task wait makes eNotPendingTasks arrive quickly; the following
        // silence window then covers the queued ping being taken and logged.
        if (type == eConnPending) {
            DeviceMessage message;
            ASSERT_TRUE(client.ReadReply(&message));
            EXPECT_EQ(eNotPendingTasks, message.commandId);
        }
        EXPECT_TRUE(client.ExpectSilence(300));
        EXPECT_EQ(before + 1, test_support::CountLogLinesContaining(" Ping Response"));
    }
}

// The idle limit is the transport's 15 s; this is the one slow test.
TEST_F(CoreConnectionTest, SilentAuthorisedConnectionClosesAfterFifteenSeconds) {
    CDeviceTestClient client(20000);
    ConnectAndAuthorise(client, eConnSync, L"Idle phone", "id:le");
    // 13 s of silence shows the server did not close early; a close within the next 5 s places it
    // between 13 and 18 s, around the 15 s limit.
    EXPECT_TRUE(client.ExpectSilence(13000));
    EXPECT_TRUE(client.WaitForServerClose(5000));
    // Its list entry went with it.
    EXPECT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    EXPECT_TRUE(m_core->GetCurrentSyncList().empty());
}

}  // namespace
}  // namespace connection_test
