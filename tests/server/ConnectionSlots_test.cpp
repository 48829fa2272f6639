// Peers that connect and never authorise, through the real listener: the
// deadline from accept to authorisation, each address's share of the places
// of unauthorised connections, which address gives way when those are all
// taken, the device places that only authorised connections hold, and the
// listener's own share per address while handshakes are awaited.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CommandId.h"
#include "server/ConnectionTestSupport.h"
#include "support/Deadline.h"

namespace connection_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;
using Clock = std::chrono::steady_clock;

// The authorisation wait of the cases that watch it end: short, so they
// take seconds, yet long enough for a handshake and a reply in this build.
constexpr uint32_t kShortWaitMs = test_support::DeadlineMs(1500);

// How the log writes a wait of whole tenths of a second ("1.5", "3").
std::string SecondsText(uint32_t milliseconds) {
    const std::string whole = std::to_string(milliseconds / 1000);
    const uint32_t tenths = milliseconds % 1000 / 100;
    return tenths == 0 ? whole : whole + "." + std::to_string(tenths);
}

// The other cases keep the real wait, so that a slow handshake among many
// is never taken for a peer that did not authorise.
class ConnectionSlotsTest : public CoreConnectionTest {
protected:
    void SetUp() override {
        CoreConnectionTest::SetUp();
        // A fresh log budget for unauthorised peers, so the lines a case
        // counts are not left out for what an earlier case logged.
        CVRLog::SetFloodBudget(0, 0, 0);
    }

    void TearDown() override {
        m_core->SetAuthorisationWaitMs(CServerCore::kDefaultAuthorisationWaitMs);
        CoreConnectionTest::TearDown();
    }

    // A handshaken client from `source`; null (and a failure) when refused.
    std::unique_ptr<CDeviceTestClient> Handshaken(const std::string& source,
                                                  int type = eConnSync) {
        auto client = std::make_unique<CDeviceTestClient>();
        DeviceMessage reply;
        if (!client->Connect(m_port, source)) {
            ADD_FAILURE() << "no connection from " << source << ": " << std::strerror(errno);
            return nullptr;
        }
        if (!client->Handshake(type, &reply) || reply.code != 0) {
            ADD_FAILURE() << "handshake from " << source << " refused (code " << reply.code
                          << "; " << test_support::CountLogLinesContaining(" refused: ")
                          << " administration refusals logged)";
            return nullptr;
        }
        return client;
    }

    // True when a fresh client from `source` is let in: its handshake is
    // answered and the connection stays open.
    bool IsAdmittedFrom(const std::string& source) {
        CDeviceTestClient client;
        DeviceMessage reply;
        return client.Connect(m_port, source) && client.Handshake(eConnSync, &reply) &&
               reply.code == 0 && client.ExpectSilence(100);
    }

    // Registers a paired device through a connection that then ends.
    void Pair(const std::wstring& name, const std::string& mac) {
        {
            CDeviceTestClient client;
            ConnectAndAuthorise(client, eConnSync, name, mac);
        }
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    }

    // Starts an authorisation whose announced 64 KiB body never completes.
    static bool StartSlowDrip(CDeviceTestClient& client) {
        const std::vector<char> frame =
            CDeviceTestClient::Frame(eAuthorise, 5, std::string(64 * 1024 - 1, ' '));
        return client.SendRaw(frame.data(), 16 + 8);
    }
};

TEST_F(ConnectionSlotsTest, TricklingPeerIsClosedAtTheAuthorisationDeadline) {
    m_core->SetAuthorisationWaitMs(kShortWaitMs);
    CDeviceTestClient client;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(client.Connect(m_port));
    DeviceMessage reply;
    ASSERT_TRUE(client.Handshake(eConnSync, &reply));
    ASSERT_TRUE(StartSlowDrip(client));
    // One byte every 200 ms: never silent for long, never complete.
    bool closed = false;
    while (!closed && Clock::now() - start < std::chrono::milliseconds(kShortWaitMs * 4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        closed = !client.SendRaw(" ", 1) || client.WaitForServerClose(1);
    }
    closed = closed || client.WaitForServerClose(2000);
    EXPECT_TRUE(closed);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kShortWaitMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(kShortWaitMs * 3));
    EXPECT_LE(1u, test_support::CountLogLinesContaining(" Not authorised within " +
                                                        SecondsText(kShortWaitMs) + " s"));
}

TEST_F(ConnectionSlotsTest, BusyAnswerGivesTheDeviceItsWholeWaitAgain) {
    m_core->SetAuthorisationWaitMs(kShortWaitMs);
    CDeviceTestClient client;
    ConnectAndHandshake(client, eConnSync);
    m_core->SetServerIsBusy(true);
    // Three "busy" answers, each well within the wait but together beyond it.
    DeviceMessage reply;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.Authorise(L"Patient phone", "pa:ti", m_core->GetPINCode(), &reply));
        ASSERT_EQ(result::kServerBusy, reply.code);
        std::this_thread::sleep_for(std::chrono::milliseconds(kShortWaitMs * 2 / 3));
    }
    m_core->SetServerIsBusy(false);
    ASSERT_TRUE(client.Authorise(L"Patient phone", "pa:ti", m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kOk, reply.code);
    // Authorised: the deadline no longer applies.
    std::this_thread::sleep_for(std::chrono::milliseconds(kShortWaitMs + 300));
    ASSERT_TRUE(client.Request(eGetDevices, "", &reply));
    EXPECT_EQ(result::kOk, reply.code);
}

TEST_F(ConnectionSlotsTest, EachAddressHoldsAtMostItsShareOfUnauthorisedConnections) {
    Pair(L"Shared phone", "sh:ar");
    std::vector<std::unique_ptr<CDeviceTestClient>> held;
    for (size_t i = 0; i < CServerCore::kUnauthorisedPerAddress; ++i) {
        held.push_back(Handshaken("127.0.3.1"));
    }
    ASSERT_EQ(CServerCore::kUnauthorisedPerAddress,
              m_core->GetMainPool().CountAwaiting("127.0.3.1"));
    // One more from the same address takes the place of its oldest: a phone
    // behind the same address is not kept out, and the share still holds.
    std::unique_ptr<CDeviceTestClient> newest = Handshaken("127.0.3.1");
    ASSERT_NE(nullptr, newest);
    EXPECT_TRUE(held[0]->WaitForServerClose(3000));
    for (size_t i = 1; i < held.size(); ++i) {
        EXPECT_TRUE(held[i]->ExpectSilence(10)) << i;
    }
    EXPECT_EQ(CServerCore::kUnauthorisedPerAddress,
              m_core->GetMainPool().CountAwaiting("127.0.3.1"));
    // Other addresses are not touched, and the newest can still authorise.
    std::unique_ptr<CDeviceTestClient> other = Handshaken("127.0.3.2");
    ASSERT_NE(nullptr, other);
    EXPECT_TRUE(held[1]->ExpectSilence(10));
    DeviceMessage reply;
    ASSERT_TRUE(newest->Authorise(L"Shared phone", "sh:ar", "", &reply));
    ASSERT_EQ(result::kOk, reply.code);
    // An authorised connection no longer counts against its address.
    EXPECT_EQ(CServerCore::kUnauthorisedPerAddress - 1,
              m_core->GetMainPool().CountAwaiting("127.0.3.1"));
}

TEST_F(ConnectionSlotsTest, PairedDeviceGetsInPastTricklingPeersInEveryUnauthorisedPlace) {
    Pair(L"Owner phone", "ow:ner");
    // Slow-drip authorisations, each address holding its whole share, take
    // every place of connections awaiting authorisation (and far more than
    // the device places, which they do not take).
    const size_t share = CServerCore::kUnauthorisedPerAddress;
    std::vector<std::unique_ptr<CDeviceTestClient>> drips;
    for (size_t i = 0; i < CServerCore::kUnauthorisedPlaces; ++i) {
        drips.push_back(Handshaken("127.0.4." + std::to_string(1 + i / share)));
        ASSERT_NE(nullptr, drips.back());
        ASSERT_TRUE(StartSlowDrip(*drips.back()));
    }
    ASSERT_EQ(CServerCore::kUnauthorisedPlaces, m_core->GetMainPool().GetCount());
    // The owner gets in at once ...
    const Clock::time_point start = Clock::now();
    CDeviceTestClient owner;
    ConnectAndHandshake(owner, eConnSync, "127.0.4.99");
    DeviceMessage reply;
    ASSERT_TRUE(owner.Authorise(L"Owner phone", "ow:ner", "", &reply));
    EXPECT_EQ(result::kOk, reply.code);
    ASSERT_TRUE(owner.Request(eGetDevices, "", &reply));
    EXPECT_EQ(result::kOk, reply.code);
    EXPECT_LT(Clock::now() - start, test_support::Deadline(std::chrono::seconds(3)));
    // ... in the place of the oldest of the address that holds the most and
    // connected last; every other drip holds on.
    const size_t given = CServerCore::kUnauthorisedPlaces - share;
    EXPECT_TRUE(drips[given]->WaitForServerClose(3000));
    for (size_t i = 0; i < drips.size(); ++i) {
        if (i != given) {
            EXPECT_TRUE(drips[i]->ExpectSilence(5)) << i;
        }
    }
}

TEST_F(ConnectionSlotsTest, NewcomerIsRefusedWhenEveryAddressHoldsOneUnauthorisedPlace) {
    // Every place must still be held when the newcomer comes, after 64
    // handshakes one by one: the real wait keeps the first of them even on
    // a busy machine.
    // One phone per address awaits its authorisation in every place.
    std::vector<std::unique_ptr<CDeviceTestClient>> waiting;
    for (size_t i = 0; i < CServerCore::kUnauthorisedPlaces; ++i) {
        waiting.push_back(Handshaken("127.0.7." + std::to_string(1 + i)));
        ASSERT_NE(nullptr, waiting.back());
    }
    const std::string refusal = "places for connections awaiting authorisation are taken";
    const size_t refusedBefore = test_support::CountLogLinesContaining(refusal);
    // A newcomer holding as few is turned away rather than ending one.
    CDeviceTestClient newcomer;
    DeviceMessage reply;
    ASSERT_TRUE(newcomer.Connect(m_port, "127.0.7.200"));
    EXPECT_FALSE(newcomer.Handshake(eConnSync, &reply));
    EXPECT_EQ(refusedBefore + 1, test_support::CountLogLinesContaining(refusal));
    for (auto& phone : waiting) {
        EXPECT_TRUE(phone->ExpectSilence(5));
    }
    ASSERT_TRUE(waiting.back()->Authorise(L"Waiting phone", "wa:it", m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kOk, reply.code);
}

TEST_F(ConnectionSlotsTest, LastDevicePlaceGoesToTheFirstToAuthorise) {
    std::vector<std::unique_ptr<CDeviceTestClient>> devices;
    for (int i = 0; i < CServerCore::kPoolCapacity - 1; ++i) {
        devices.push_back(std::make_unique<CDeviceTestClient>());
        ConnectAndAuthorise(*devices.back(), eConnSync, L"Phone " + std::to_wstring(i),
                            "ph:" + std::to_string(i));
    }
    // Two hand-shake while one place is left: both may wait for it ...
    std::unique_ptr<CDeviceTestClient> first = Handshaken("127.0.8.1");
    std::unique_ptr<CDeviceTestClient> second = Handshaken("127.0.8.2");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // ... and the one that authorises first takes it.
    DeviceMessage reply;
    ASSERT_TRUE(first->Authorise(L"First", "fi:rst", m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kOk, reply.code);
    const size_t refusedBefore =
        test_support::CountLogLinesContaining("No free application connections");
    EXPECT_FALSE(second->Authorise(L"Second", "se:cond", m_core->GetPINCode(), &reply));
    EXPECT_TRUE(second->WaitForServerClose(3000));
    EXPECT_EQ(refusedBefore + 1,
              test_support::CountLogLinesContaining("No free application connections"));
    for (auto& device : devices) {
        ASSERT_TRUE(device->Request(eGetDevices, "", &reply));
        EXPECT_EQ(result::kOk, reply.code);
    }
    ASSERT_TRUE(first->Request(eGetDevices, "", &reply));
    EXPECT_EQ(result::kOk, reply.code);
}

TEST_F(ConnectionSlotsTest, PoolOfAuthorisedDevicesRefusesTheSixteenth) {
    std::vector<std::unique_ptr<CDeviceTestClient>> devices;
    for (int i = 0; i < CServerCore::kPoolCapacity; ++i) {
        devices.push_back(std::make_unique<CDeviceTestClient>());
        ConnectAndAuthorise(*devices.back(), eConnSync, L"Phone " + std::to_wstring(i),
                            "ph:" + std::to_string(i));
    }
    const size_t refusedBefore =
        test_support::CountLogLinesContaining("No free application connections");
    CDeviceTestClient sixteenth;
    DeviceMessage reply;
    ASSERT_TRUE(sixteenth.Connect(m_port));
    EXPECT_FALSE(sixteenth.Handshake(eConnSync, &reply));  // closed without a reply
    EXPECT_EQ(refusedBefore + 1,
              test_support::CountLogLinesContaining("No free application connections"));
    // None of the authorised was displaced, and the other pool still admits.
    for (auto& device : devices) {
        ASSERT_TRUE(device->Request(eGetDevices, "", &reply));
        EXPECT_EQ(result::kOk, reply.code);
    }
    EXPECT_NE(nullptr, Handshaken("127.0.0.1", eConnGui));
}

TEST_F(ConnectionSlotsTest, SilentConnectsFromManyAddressesDoNotKeepADeviceFromPairing) {
    // More silent sockets than the listener waits for at once, spread over
    // twelve addresses so that no address's share alone turns them away.
    std::vector<std::unique_ptr<CDeviceTestClient>> silent;
    for (int i = 0; i < 120; ++i) {
        silent.push_back(std::make_unique<CDeviceTestClient>());
        ASSERT_TRUE(silent.back()->Connect(m_port, "127.0.5." + std::to_string(1 + i % 12)));
    }
    const Clock::time_point start = Clock::now();
    CDeviceTestClient newcomer;
    ConnectAndHandshake(newcomer, eConnSync, "127.0.5.100");
    DeviceMessage reply;
    ASSERT_TRUE(newcomer.Authorise(L"New phone", "ne:w", m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kOk, reply.code);
    EXPECT_LT(Clock::now() - start, test_support::Deadline(std::chrono::seconds(2)));
}

TEST_F(ConnectionSlotsTest, SilentSocketBeyondAnAddresssShareEndsThatAddresssOldest) {
    std::vector<std::unique_ptr<CDeviceTestClient>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<CDeviceTestClient>());
        ASSERT_TRUE(silent.back()->Connect(m_port, "127.0.6.1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // in this order
    }
    for (auto& client : silent) {
        EXPECT_TRUE(client->ExpectSilence(10));
    }
    // The ninth ends the first at once (the handshake wait is 5 s) ...
    CDeviceTestClient ninth;
    ASSERT_TRUE(ninth.Connect(m_port, "127.0.6.1"));
    EXPECT_TRUE(silent[0]->WaitForServerClose(2000));
    for (size_t i = 1; i < silent.size(); ++i) {
        EXPECT_TRUE(silent[i]->ExpectSilence(10)) << i;
    }
    // ... and a device from that address, answering at once, is served.
    EXPECT_TRUE(IsAdmittedFrom("127.0.6.1"));
    EXPECT_TRUE(IsAdmittedFrom("127.0.6.2"));
}

TEST_F(ConnectionSlotsTest, SilentSocketFromANewAddressIsClosedWhenEveryAddressHoldsOne) {
    // The listener's 64 places awaiting a first message, one per address:
    // a newcomer holding as few is closed rather than ending one of them.
    std::vector<std::unique_ptr<CDeviceTestClient>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<CDeviceTestClient>());
        ASSERT_TRUE(silent.back()->Connect(m_port, "127.0.9." + std::to_string(1 + i)));
    }
    const std::string refusal = "places for connections awaiting their first message are taken";
    const size_t refusedBefore = test_support::CountLogLinesContaining(refusal);
    CDeviceTestClient newcomer;
    ASSERT_TRUE(newcomer.Connect(m_port, "127.0.9.200"));
    EXPECT_TRUE(newcomer.WaitForServerClose(3000));
    EXPECT_EQ(refusedBefore + 1, test_support::CountLogLinesContaining(refusal));
    for (auto& client : silent) {
        EXPECT_TRUE(client->ExpectSilence(5));
    }
    // One more from an address that already holds a place makes it the
    // fullest: its own oldest gives way.
    CDeviceTestClient second;
    ASSERT_TRUE(second.Connect(m_port, "127.0.9.7"));
    EXPECT_TRUE(silent[6]->WaitForServerClose(3000));
    EXPECT_TRUE(second.ExpectSilence(10));
}

}  // namespace
}  // namespace connection_test
