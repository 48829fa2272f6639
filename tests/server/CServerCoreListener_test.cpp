// The listener on real loopback sockets: port fall-back, the two pools'
// limits, handshakes that arrive slowly, in pieces or not at all, and
// refusals that must not stop the next client being served.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"
#include "server/ConnType.h"
#include "server/ServerCoreTestSupport.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"

namespace server_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

// An IPv4 address of this machine outside 127.0.0.0/8; empty when it has
// none.
std::string NonLoopbackLocalAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::string();
    }
    std::string found;
    for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) != 127) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

class ListenerTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        StartListener();
    }

    void TearDown() override {
        CoreTest::TearDown();
        // Connections of an earlier case must not count against the next.
        EXPECT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
        EXPECT_TRUE(m_core->GetAdminPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
    }

    // A client whose handshake of `type` was answered with code 0.
    std::unique_ptr<CDeviceTestClient> Handshaken(int type) {
        auto client = std::make_unique<CDeviceTestClient>();
        DeviceMessage reply;
        EXPECT_TRUE(client->Connect(static_cast<uint16_t>(m_port)));
        EXPECT_TRUE(client->Handshake(type, &reply));
        EXPECT_EQ(0, reply.code);
        return client;
    }

    // True when a fresh client of `type` is served (code 0).
    bool IsServed(int type) {
        CDeviceTestClient client;
        DeviceMessage reply;
        return client.Connect(static_cast<uint16_t>(m_port)) && client.Handshake(type, &reply) &&
               reply.code == 0;
    }
};

TEST_F(ListenerTest, HandshakeRepliesWithTheServerIdentifier) {
    CDeviceTestClient client;
    DeviceMessage reply;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_port)));
    ASSERT_TRUE(client.Handshake(eConnSync, &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(m_core->GetServerID(),
              CDeviceTestClient::ReadAttribute(reply.body, "HandShakeResponse", "serverid"));
    EXPECT_EQ(36u, m_core->GetServerID().size());
}

// The device pool's limit is a matter of authorised devices: peers that
// only handshake are held to a share per address and give way to newer
// connections (ConnectionSlots_test.cpp).
TEST_F(ListenerTest, FullAdministrationPoolRefusesItsSixteenthWhileDevicesAreStillAdmitted) {
    std::vector<std::unique_ptr<CDeviceTestClient>> held;
    for (int i = 0; i < CServerCore::kPoolCapacity; ++i) {
        held.push_back(Handshaken(eConnGui));
        // A connection silent for 15 s is closed: the fifteen handshakes
        // together can take longer on a busy machine, so each one held is
        // kept awake, as a client keeps it with its pings.
        for (const auto& client : held) {
            ASSERT_TRUE(client->Send(ePing, ""));
        }
    }
    const size_t refusedBefore =
        test_support::CountLogLinesContaining("No free application connections");
    CDeviceTestClient sixteenth;
    DeviceMessage reply;
    ASSERT_TRUE(sixteenth.Connect(static_cast<uint16_t>(m_port)));
    EXPECT_FALSE(sixteenth.Handshake(eConnGui, &reply));  // closed without a reply
    EXPECT_EQ(refusedBefore + 1,
              test_support::CountLogLinesContaining("No free application connections"));
    EXPECT_TRUE(IsServed(eConnBrowse));
}

TEST_F(ListenerTest, SilentClientDoesNotDelayOthersAndIsClosedAfterItsDeadline) {
    CDeviceTestClient silent;
    ASSERT_TRUE(silent.Connect(static_cast<uint16_t>(m_port)));
    // Served while the silent one still holds its place in the queue.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(IsServed(eConnSync));
    }
    EXPECT_TRUE(silent.IsConnected());
    EXPECT_TRUE(silent.WaitForServerClose(8000));
}

TEST_F(ListenerTest, HandshakeSplitIntoPiecesIsAccepted) {
    const std::vector<char> frame = CDeviceTestClient::Frame(
        eHandShakeRequest, 9, CDeviceTestClient::HandshakeBody(
                                  "{8E4C7A1D-2B9F-4F63-A5D0-3C71E9B6F248}", eConnSync));
    struct Case {
        const char* name;
        size_t firstPiece;
    };
    const Case kCases[] = {
        {"inside the header", 7},
        {"right after the header", kFrameHeaderSize},
        {"inside the body", kFrameHeaderSize + 20},
        {"one byte short", 0},  // 0: all but the last byte
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t first = c.firstPiece == 0 ? frame.size() - 1 : c.firstPiece;
        ASSERT_LT(first, frame.size());
        CDeviceTestClient client;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_port)));
        ASSERT_TRUE(client.SendRaw(frame.data(), first));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(client.SendRaw(frame.data() + first, frame.size() - first));
        DeviceMessage reply;
        ASSERT_TRUE(client.ReadReply(&reply));
        EXPECT_EQ(9, reply.requestId);
        EXPECT_EQ(0, reply.code);
    }
}

TEST_F(ListenerTest, RefusedFirstMessagesAreClosedAndTheNextClientIsServed) {
    const std::string goodBody = CDeviceTestClient::HandshakeBody(
        "{8E4C7A1D-2B9F-4F63-A5D0-3C71E9B6F248}", eConnSync);
    const std::vector<char> goodFrame = CDeviceTestClient::Frame(eHandShakeRequest, 1, goodBody);
    std::vector<char> oversized(16, '\0');
    WriteHeader(oversized.data(), 241, 0, eHandShakeRequest, 1);  // 257 bytes in all
    std::vector<char> negative(16, '\0');
    WriteHeader(negative.data(), -5, 0, eHandShakeRequest, 1);
    std::vector<char> empty(16, '\0');
    WriteHeader(empty.data(), 0, 0, eHandShakeRequest, 1);
    struct Case {
        const char* name;
        std::vector<char> bytes;
        bool halfClose;  // the client stops sending after these bytes
    };
    const Case kCases[] = {
        {"wrong marker",
         CDeviceTestClient::Frame(eHandShakeRequest, 1,
                                  CDeviceTestClient::HandshakeBody(
                                      "{8E4C7A1D-2B9F-4F63-A5D0-3C71E9B6F249}", eConnSync)),
         false},
        {"not XML", CDeviceTestClient::Frame(eHandShakeRequest, 1, "<Root><HandShake"), false},
        {"unknown connection type",
         CDeviceTestClient::Frame(eHandShakeRequest, 1,
                                  CDeviceTestClient::HandshakeBody(
                                      "{8E4C7A1D-2B9F-4F63-A5D0-3C71E9B6F248}", 7)),
         false},
        {"longer than 256 bytes", oversized, false},
        {"negative body length", negative, false},
        {"no body", empty, false},
        {"peer stops half-way",
         std::vector<char>(goodFrame.begin(), goodFrame.begin() + 30), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CDeviceTestClient client;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_port)));
        ASSERT_TRUE(client.SendRaw(c.bytes.data(), c.bytes.size()));
        if (c.halfClose) {
            ASSERT_EQ(0, ::shutdown(client.GetSocket(), SHUT_WR));
        }
        EXPECT_TRUE(client.WaitForServerClose(3000));
        EXPECT_TRUE(IsServed(eConnSync));
    }
}

TEST_F(ListenerTest, AdministrationClientFromThisComputerIsAdmittedWhileStopped) {
    ASSERT_EQ(0, m_core->EnableMediaSync(false));
    EXPECT_TRUE(IsServed(eConnGui));
    CDeviceTestClient device;
    DeviceMessage reply;
    ASSERT_TRUE(device.Connect(static_cast<uint16_t>(m_port)));
    ASSERT_TRUE(device.Handshake(eConnSync, &reply));
    EXPECT_EQ(102, reply.code);
}

TEST_F(ListenerTest, AdministrationClientFromAnotherAddressIsRefused) {
    const std::string source = NonLoopbackLocalAddress();
    if (source.empty()) {
        GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
    }
    struct Case {
        int type;
        bool served;
    };
    const Case kCases[] = {{eConnGui, false}, {eConnSync, true}, {eConnBrowse, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        CDeviceTestClient client;
        DeviceMessage reply;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_port), source));
        EXPECT_EQ(c.served, client.Handshake(c.type, &reply));
        if (c.served) {
            EXPECT_EQ(0, reply.code);
        }
    }
    EXPECT_TRUE(m_core->GetAdminPool().isEmpty());
}

TEST_F(ListenerTest, StopServerEndsLiveDeviceConnectionsPromptly) {
    std::vector<std::unique_ptr<CDeviceTestClient>> held;
    for (int type : {eConnSync, eConnBrowse, eConnSync}) {
        held.push_back(Handshaken(type));
    }
    auto admin = Handshaken(eConnGui);
    ASSERT_EQ(3u, m_core->GetMainPool().GetCount());

    const auto start = std::chrono::steady_clock::now();
    m_core->StopServer();
    const auto took = std::chrono::steady_clock::now() - start;
    // A hang guard, not a speed figure: idle connections end at their next
    // wake-up once their sockets are shut down.
    EXPECT_LT(took, test_support::Deadline(std::chrono::seconds(10)));
    EXPECT_TRUE(m_core->GetMainPool().isEmpty());
    EXPECT_EQ(eServerStopped, m_core->GetServerState());
    for (auto& client : held) {
        EXPECT_TRUE(client->WaitForServerClose(2000));
    }
    // The listener and the administration pool stay up.
    EXPECT_EQ(1u, m_core->GetAdminPool().GetCount());
    EXPECT_TRUE(IsServed(eConnGui));
    EXPECT_EQ(0, m_core->StartServer());
    EXPECT_EQ(eServerReady, m_core->GetServerState());
}

TEST_F(ListenerTest, EnableMediaSyncOnlyActsOnAChange) {
    struct Case {
        const char* name;
        eServerState before;
        bool enable;
        int code;
        eServerState after;
        signed char stored;  // "Enable" in the settings afterwards
    };
    const Case kCases[] = {
        {"enable while enabled", eServerReady, true, 0, eServerReady, 1},
        {"busy refuses disabling", eServerBusy, false, 101, eServerBusy, 1},
        {"disable", eServerReady, false, 0, eServerStopped, 0},
        {"disable while disabled", eServerStopped, false, 0, eServerStopped, 0},
        {"busy refuses enabling", eServerBusy, true, 101, eServerBusy, 0},
        {"enable", eServerStopped, true, 0, eServerReady, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_core->SetServerState(c.before);
        EXPECT_EQ(c.code, m_core->EnableMediaSync(c.enable));
        EXPECT_EQ(c.after, m_core->GetServerState());
        EXPECT_EQ(c.stored, CSettingsManager::GetServiceOptions().enable);
        EXPECT_EQ(c.stored, m_core->GetServiceConfig().enable);
    }
}

class PortTest : public CoreTest {
protected:
    // Stores a free service port and asks for another one for this run
    // only, as --port does; the stored port.
    unsigned StorePortAndOverrideIt(unsigned& override) {
        CDataServiceOptions options;
        options.enable = 1;
        options.port = FreeLoopbackPort();
        EXPECT_EQ(0, CSettingsManager::SetServiceOptions(options));
        override = FreeLoopbackPort();
        EXPECT_NE(options.port, override);
        m_core->SetServicePortOverride(override);
        return options.port;
    }
};

TEST_F(PortTest, ConfiguredPortTakenFallsBackAndRemembersThePort) {
    const unsigned configured = FreeLoopbackPort();
    utils::CUniqueFd taken = OccupyLoopbackPort(configured);
    ASSERT_TRUE(taken.IsValid());
    CDataServiceOptions options;
    options.enable = 1;
    options.port = configured;
    ASSERT_EQ(0, CSettingsManager::SetServiceOptions(options));

    ASSERT_TRUE(m_core->Run());
    if (!m_core->WaitForListener(test_support::DeadlineMs(5000))) {
        GTEST_SKIP() << "33600 to 33602 are all in use on this machine";
    }
    const unsigned bound = m_core->GetBoundPort();
    EXPECT_NE(configured, bound);
    EXPECT_TRUE(bound >= 33600 && bound <= 33602) << bound;
    EXPECT_EQ(1u, test_support::CountLogLinesContaining("Binded to alternative port: " +
                                                        std::to_string(bound)));
    EXPECT_EQ(bound, CSettingsManager::GetServiceOptions().port);
    EXPECT_EQ(bound, m_core->GetServiceConfig().port);
    // Discovery answers on the port the listener took.
    CDeviceTestClient phone;
    DeviceMessage reply;
    EXPECT_TRUE(phone.Discover(static_cast<uint16_t>(bound), 4, &reply));
    EXPECT_EQ(eDiscoveryResponse, reply.commandId);
}

TEST_F(PortTest, EveryCandidateTakenEndsTheListenerButRunSucceeds) {
    const unsigned configured = FreeLoopbackPort();
    std::vector<utils::CUniqueFd> taken;
    taken.push_back(OccupyLoopbackPort(configured));
    ASSERT_TRUE(taken.back().IsValid());
    for (unsigned port : {33600u, 33601u, 33602u}) {
        // Only a port this test holds stays taken: another holder may let
        // it go while the listener tries it.
        taken.push_back(OccupyLoopbackPort(port));
        if (!taken.back().IsValid()) {
            GTEST_SKIP() << port << " is in use on this machine";
        }
    }
    CDataServiceOptions options;
    options.enable = 1;
    options.port = configured;
    ASSERT_EQ(0, CSettingsManager::SetServiceOptions(options));
    const size_t before = test_support::CountLogLinesContaining("Failed to bind listener socket.");

    EXPECT_TRUE(m_core->Run());
    EXPECT_FALSE(m_core->WaitForListener(test_support::DeadlineMs(5000)));
    EXPECT_EQ(before + 4,
              test_support::CountLogLinesContaining("Failed to bind listener socket."));
    EXPECT_EQ(0u, m_core->GetBoundPort());
    // Never reported ready without a port.
    EXPECT_EQ(eServerStopped, m_core->GetServerState());

    // Once a port is free again a new Run listens.
    taken.clear();
    ASSERT_TRUE(m_core->Run());
    EXPECT_TRUE(m_core->WaitForListener(test_support::DeadlineMs(5000)));
    EXPECT_EQ(configured, m_core->GetBoundPort());
}

TEST_F(PortTest, PortOverrideIsUsedAndNotWritten) {
    unsigned override = 0;
    const unsigned stored = StorePortAndOverrideIt(override);
    ASSERT_TRUE(m_core->Run());
    ASSERT_TRUE(m_core->WaitForListener(test_support::DeadlineMs(5000)));
    EXPECT_EQ(override, m_core->GetBoundPort());
    m_core->StopServer();  // saves the service options
    EXPECT_EQ(stored, CSettingsManager::GetServiceOptions().port);
}

TEST_F(PortTest, PortOverrideTakenFallsBackForThisRunOnly) {
    unsigned override = 0;
    const unsigned stored = StorePortAndOverrideIt(override);
    utils::CUniqueFd taken = OccupyLoopbackPort(override);
    ASSERT_TRUE(taken.IsValid());

    ASSERT_TRUE(m_core->Run());
    if (!m_core->WaitForListener(test_support::DeadlineMs(5000))) {
        GTEST_SKIP() << "33600 to 33602 are all in use on this machine";
    }
    const unsigned bound = m_core->GetBoundPort();
    EXPECT_TRUE(bound >= 33600 && bound <= 33602) << bound;
    // Discovery answers on the port the listener took.
    CDeviceTestClient phone;
    DeviceMessage reply;
    EXPECT_TRUE(phone.Discover(static_cast<uint16_t>(bound), 4, &reply));
    EXPECT_EQ(eDiscoveryResponse, reply.commandId);
    // Neither now nor when the service options are saved at the stop.
    EXPECT_EQ(stored, CSettingsManager::GetServiceOptions().port);
    m_core->StopServer();
    EXPECT_EQ(stored, CSettingsManager::GetServiceOptions().port);
    EXPECT_EQ(stored, m_core->GetServiceConfig().port);
}

TEST_F(PortTest, ServerIdentifierIsKeptAcrossStarts) {
    StartListener();
    const std::string first = m_core->GetServerID();
    ASSERT_EQ(36u, first.size());
    EXPECT_EQ('4', first[14]);  // a version 4 UUID
    EXPECT_EQ(first, CSettingsManager::GetServerIdentifier());
    m_core->StopListener();
    StartListener();
    EXPECT_EQ(first, m_core->GetServerID());
}

}  // namespace
}  // namespace server_test
