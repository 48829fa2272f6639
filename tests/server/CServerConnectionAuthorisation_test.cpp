// Authorisation through the real listener: the registry's answers, the
// core's device lists, a busy server, the PIN lock-out and the PIN's
// absence from the log.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/ResultCodes.h"
#include "protocol/CommandId.h"
#include "server/ConnectionTestSupport.h"
#include "store/CSettingsManager.h"
#include "support/Deadline.h"

namespace connection_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

// A four-digit PIN that is not the current one.
std::string WrongPin(const std::string& pin) {
    // Changes only the fourth character, moving it up by one and wrapping 9 to 0: "1234" becomes
    // "1235" and "5679" becomes "5670". The PIN must have at least four characters.
    std::string wrong = pin;
    wrong[3] = pin[3] == '9' ? '0' : static_cast<char>(pin[3] + 1);
    return wrong;
}

class AuthorisationTest : public CoreConnectionTest {
protected:
    // Registers `name`/`mac` through a sync connection that then ends.
    void RegisterDevice(const std::wstring& name, const std::string& mac) {
        {
            // The block ends the client, which closes the connection. Waiting for the main pool to
            // empty makes sure the server has finished with it before the test goes on.
            CDeviceTestClient client;
            ConnectAndAuthorise(client, eConnSync, name, mac);
        }
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    }
};

// Runs each authorisation case on a fresh connection and checks the reply code, the echoed request
// id and the response type. Admitted devices stay connected; refused ones are disconnected.
TEST_F(AuthorisationTest, RegistryAnswersReachTheDevice) {
    RegisterDevice(L"Known phone", "kn:own");
    const std::string pin = m_core->GetPINCode();
    struct Case {
        const char* what;
        std::wstring name;
        std::string mac;
        std::string pin;
        int code;
    };
    const Case kCases[] = {
        {"new device, right PIN", L"New phone", "ne:w1", pin, result::kOk},
        {"new device, wrong PIN", L"Other phone", "ne:w2", WrongPin(pin), result::kBadPin},
        {"new device, no PIN", L"Other phone", "ne:w3", "", result::kBadPin},
        {"known device, wrong PIN", L"Known phone", "kn:own", WrongPin(pin), result::kOk},
        {"placeholder name", L"unknownDevice", "ne:w4", pin, result::kPlaceholderDevice},
        {"placeholder MAC", L"Fresh phone", "unknownMac", pin, result::kPlaceholderDevice},
        {"name held by another MAC", L"Known phone", "ne:w5", pin, result::kDuplicateDeviceName},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CDeviceTestClient client;
        // An address of its own: the refused PINs here must not lock out
        // the address other tests use.
        ConnectAndHandshake(client, eConnSync, "127.0.0.24");
        // Request id 77 is sent so the reply can be shown to carry the same id.
        ASSERT_TRUE(client.Send(eAuthorise,
                                CDeviceTestClient::AuthorisationBody(c.name, c.mac, c.pin), 77));
        DeviceMessage reply;
        ASSERT_TRUE(client.ReadReply(&reply));
        EXPECT_EQ(c.code, reply.code);
        EXPECT_EQ(77, reply.requestId);
        EXPECT_EQ(eStandardResponse, reply.commandId);
        EXPECT_NE(std::string::npos, reply.body.find("AuthorizationResponse"));
        // An admitted connection is kept open: nothing arrives within 200 ms. A refused one is
        // closed by the server.
        if (c.code == result::kOk) {
            EXPECT_TRUE(client.ExpectSilence(200));
        } else {
            EXPECT_TRUE(client.WaitForServerClose(3000));
        }
        client.Close();
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    }
    // Only the admitted new device was registered.
    EXPECT_FALSE(CSettingsManager::GetKeyForDeviceMAC("ne:w1").empty());
    EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC("ne:w2").empty());
}

// For each connection type, a second connection from the same MAC is refused as already connected.
// The refusal must not disturb the first connection or its list entry.
TEST_F(AuthorisationTest, SecondConnectionOfTheSameTypeGetsAlreadyConnected) {
    for (int type : {eConnSync, eConnBrowse, eConnPending}) {
        SCOPED_TRACE(type);
        const std::string mac = "tw:in" + std::to_string(type);
        CDeviceTestClient first;
        ConnectAndAuthorise(first, type, L"Twin " + std::to_wstring(type), mac);

        CDeviceTestClient second;
        ConnectAndHandshake(second, type);
        DeviceMessage reply;
        ASSERT_TRUE(second.Authorise(L"Twin " + std::to_wstring(type), mac,
                                     m_core->GetPINCode(), &reply));
        EXPECT_EQ(result::kDeviceAlreadyConnected, reply.code);
        EXPECT_TRUE(second.WaitForServerClose(3000));
        // The refused one removed nothing: the first stays listed and served.
        if (type == eConnSync) {
            // Gives the server time to handle the refused connection's close before the sync list
            // and state are read.
            OrvessaSleep(100);
            EXPECT_EQ(std::vector<std::wstring>{L"Twin 1"}, m_core->GetCurrentSyncList());
            EXPECT_EQ(eServerSyncing, m_core->GetServerState());
        }
        if (type == eConnPending) {
            EXPECT_TRUE(m_core->IsDeviceInPendingList(mac));
        }
        // The first connection takes a ping and sends nothing back within 200 ms.
        ASSERT_TRUE(first.Send(ePing, ""));
        EXPECT_TRUE(first.ExpectSilence(200));
    }
}

// A pending and a sync connection from the same MAC can coexist because their types differ. When
// both close at the end of the block, both list entries go and the server returns to ready.
TEST_F(AuthorisationTest, ListEntryLivesAsLongAsTheConnection) {
    {
        CDeviceTestClient pending;
        ConnectAndAuthorise(pending, eConnPending, L"Pusher", "pu:sh");
        CDeviceTestClient sync;
        ConnectAndAuthorise(sync, eConnSync, L"Pusher", "pu:sh");
        EXPECT_TRUE(m_core->IsDeviceInPendingList("pu:sh"));
        EXPECT_EQ(std::vector<std::wstring>{L"Pusher"}, m_core->GetCurrentSyncList());
    }
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    EXPECT_FALSE(m_core->IsDeviceInPendingList("pu:sh"));
    EXPECT_TRUE(m_core->GetCurrentSyncList().empty());
    EXPECT_EQ(eServerReady, m_core->GetServerState());
}

// While the server is busy, authorisation is answered as busy but the connection is kept open, so
// the same connection can authorise again once the busy flag is cleared.
TEST_F(AuthorisationTest, BusyServerKeepsTheDeviceWaiting) {
    CDeviceTestClient client;
    ConnectAndHandshake(client, eConnSync);
    m_core->SetServerIsBusy(true);
    DeviceMessage reply;
    ASSERT_TRUE(client.Authorise(L"Patient phone", "pa:ti", m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kServerBusy, reply.code);
    EXPECT_TRUE(client.ExpectSilence(200));
    m_core->SetServerIsBusy(false);
    ASSERT_TRUE(client.Authorise(L"Patient phone", "pa:ti", m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kOk, reply.code);
}

// A cut-off XML body gets no reply at all: the read fails, the server closes, and a parse failure
// is logged.
TEST_F(AuthorisationTest, UnparsableBodyEndsTheConnectionWithoutReply) {
    CDeviceTestClient client;
    ConnectAndHandshake(client, eConnSync);
    ASSERT_TRUE(client.Send(eAuthorise, "<Root><Device name=\"x\""));
    DeviceMessage reply;
    EXPECT_FALSE(client.ReadMessage(&reply));
    EXPECT_TRUE(client.WaitForServerClose(3000));
    EXPECT_LE(1u, test_support::CountLogLinesContaining(
                      " ProceedAuthorization(). Failed to parse incoming data"));
}

// The registered owner is set up before the guessing so it can show below that a locked-out
// address still admits known devices.
TEST_F(AuthorisationTest, RepeatedWrongPinsLockTheAddressOutForNewDevicesOnly) {
    RegisterDevice(L"Owner phone", "ow:ner");
    const std::string pin = m_core->GetPINCode();
    // The terminal is told of the lock-out, once.
    std::mutex toldMutex;
    std::vector<std::string> told;
    // The observer collects every pairing-refusal line under a mutex, so the test can count them
    // and read them safely.
    m_core->SetPairingRefusalObserver([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(line);
    });
    // Every client of this test comes from its own address, which stays
    // locked out for a minute; the main loopback address stays usable.
    const std::string kGuesser = "127.0.0.23";
    // Each guess uses a new MAC, so every attempt counts as a new device and adds to the address's
    // failure count.
    for (size_t i = 0; i < CPinGuard::kFailureLimit; ++i) {
        SCOPED_TRACE(i);
        CDeviceTestClient guesser;
        ConnectAndHandshake(guesser, eConnSync, kGuesser);
        DeviceMessage reply;
        ASSERT_TRUE(guesser.Authorise(L"Guesser", "gu:" + std::to_string(i), WrongPin(pin),
                                      &reply));
        EXPECT_EQ(result::kBadPin, reply.code);
        EXPECT_NE(std::string::npos, reply.body.find("Bad PIN code.")) << reply.body;
    }
    EXPECT_TRUE(m_core->IsPinLockedOut(kGuesser));
    EXPECT_EQ(std::vector<std::string>{kGuesser}, m_core->PinLockedOutAddresses());
    {
        std::lock_guard<std::mutex> lock(toldMutex);
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ("Pairing refused for 60 s to new devices from 127.0.0.23: 5 wrong PINs; after "
                  "that, enter the newest PIN",
                  told.front());
    }
    // The lock-out is per address: the loopback address that other tests use stays open.
    EXPECT_FALSE(m_core->IsPinLockedOut("127.0.0.1"));
    {
        // Now even the right PIN is refused from this address ...
        CDeviceTestClient guesser;
        ConnectAndHandshake(guesser, eConnSync, kGuesser);
        DeviceMessage reply;
        ASSERT_TRUE(guesser.Authorise(L"Guesser", "gu:right", pin, &reply));
        EXPECT_EQ(result::kBadPin, reply.code);
        // ... and told why: a refreshed PIN page would not help.
        EXPECT_NE(std::string::npos,
                  reply.body.find("Too many wrong PINs from this address: new devices from it "
                                  "are refused for a minute."))
            << reply.body;
        // The reply must not suggest refreshing the PIN, since that would not lift an address
        // lock-out.
        EXPECT_EQ(std::string::npos, reply.body.find("refresh")) << reply.body;
        EXPECT_TRUE(guesser.WaitForServerClose(3000));
    }
    // The observer is removed before the captured mutex and vector go out of scope, so the server
    // cannot call into them afterwards.
    m_core->SetPairingRefusalObserver(nullptr);
    EXPECT_LE(1u, test_support::CountLogLinesContaining("too many wrong PINs from 127.0.0.23"));
    {
        // ... while a device that is already registered still gets in.
        CDeviceTestClient owner;
        ConnectAndHandshake(owner, eConnSync, kGuesser);
        DeviceMessage reply;
        // A registered device needs no PIN, even from the locked-out address.
        ASSERT_TRUE(owner.Authorise(L"Owner phone", "ow:ner", "", &reply));
        EXPECT_EQ(result::kOk, reply.code);
    }
    // Even the right PIN sent during the lock-out registered nothing.
    EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC("gu:right").empty());
}

TEST_F(AuthorisationTest, GuessesFromFiftyAddressesReplaceThePinAndPausePairing) {
    RegisterDevice(L"Owner phone", "ow:ner");
    // Wherever the PIN is shown hears of the new one.
    std::mutex shownMutex;
    std::string shown;
    // Records the last PIN pushed to the observer, to compare with the replacement PIN after the
    // loop.
    m_core->SetPinObserver([&](const std::string& pin) {
        std::lock_guard<std::mutex> lock(shownMutex);
        shown = pin;
    });
    const std::string first = m_core->GetPINCode();
    const size_t changedBefore = test_support::CountLogLinesContaining("PIN changed:");
    const size_t pausedBefore = test_support::CountLogLinesContaining(
        "refused: pairing of new devices is paused after too many wrong PINs");
    // One wrong guess from each of fifty addresses: the twentieth spends the
    // budget of all addresses, and the thirty after it are not compared.
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        CDeviceTestClient guesser;
        ConnectAndHandshake(guesser, eConnSync, "127.0.1." + std::to_string(10 + i));
        DeviceMessage reply;
        ASSERT_TRUE(guesser.Authorise(L"Guesser " + std::to_wstring(i), "gu:" + std::to_string(i),
                                      WrongPin(m_core->GetPINCode()), &reply));
        EXPECT_EQ(result::kBadPin, reply.code);
    }
    const std::string current = m_core->GetPINCode();
    EXPECT_NE(first, current);
    m_core->SetPinObserver(nullptr);
    {
        std::lock_guard<std::mutex> lock(shownMutex);
        EXPECT_EQ(current, shown);
    }
    EXPECT_TRUE(m_core->IsPairingPaused());
    EXPECT_EQ(changedBefore + 1, test_support::CountLogLinesContaining("PIN changed:"));
    // 50 guesses less the 20 that were compared leaves 30 refused as paused, matching the comment
    // before the loop.
    EXPECT_EQ(pausedBefore + 30, test_support::CountLogLinesContaining(
                                     "refused: pairing of new devices is paused after too many "
                                     "wrong PINs"));
    // Changed, never shown: no number in any line's message is the new PIN
    // (the time stamp before the message is left out: its year may be).
    for (const std::string& line : test_support::ReadLogLines()) {
        // Only the text after the "  -  " separator is scanned, or the whole line if there is
        // none.
        const size_t text = line.find("  -  ");
        std::string digits;
        // Collects each run of digits and compares it with the new PIN when a non-digit ends the
        // run. The appended space also ends a run at the end of the line, so a message ending in
        // "... 12" still has "12" compared.
        for (const char c : line.substr(text == std::string::npos ? 0 : text) + " ") {
            if (c >= '0' && c <= '9') {
                digits += c;
                continue;
            }
            EXPECT_NE(current, digits) << line;
            digits.clear();
        }
    }
    {
        // While paused, even the new PIN pairs no new device ...
        CDeviceTestClient newcomer;
        ConnectAndHandshake(newcomer, eConnSync, "127.0.2.1");
        DeviceMessage reply;
        ASSERT_TRUE(newcomer.Authorise(L"New phone", "ne:w", current, &reply));
        EXPECT_EQ(result::kBadPin, reply.code);
        EXPECT_NE(std::string::npos,
                  reply.body.find("pairing of new devices is paused for a minute"))
            << reply.body;
    }
    EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC("ne:w").empty());
    {
        // ... while a paired device still gets in, from any address.
        CDeviceTestClient owner;
        ConnectAndHandshake(owner, eConnSync, "127.0.1.10");
        DeviceMessage reply;
        ASSERT_TRUE(owner.Authorise(L"Owner phone", "ow:ner", "", &reply));
        EXPECT_EQ(result::kOk, reply.code);
    }
}

// The device is unlinked both in the settings and in the core. After that, a no-PIN attempt from
// it is told it was unlinked, while a never-paired device gets the plain bad-PIN text.
TEST_F(AuthorisationTest, AnUnlinkedDeviceIsToldToPairAgain) {
    RegisterDevice(L"Old phone", "ol:d1");
    ASSERT_EQ(0, CSettingsManager::UnlinkDevice("ol:d1"));
    m_core->NoteDeviceUnlinked("ol:d1");
    const std::string pin = m_core->GetPINCode();
    struct Case {
        const char* what;
        std::string mac;
        std::string pin;
        const char* said;
    };
    const Case kCases[] = {
        {"unlinked, no PIN", "ol:d1", "", "This device was unlinked from the server."},
        {"never paired, no PIN", "ne:w9", "", "Bad PIN code."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CDeviceTestClient client;
        ConnectAndHandshake(client, eConnSync, "127.0.0.27");
        DeviceMessage reply;
        ASSERT_TRUE(client.Authorise(L"Old phone", c.mac, c.pin, &reply));
        EXPECT_EQ(result::kBadPin, reply.code);
        EXPECT_NE(std::string::npos, reply.body.find(c.said)) << reply.body;
    }
    {
        // With the newest PIN it pairs again, as a new device.
        CDeviceTestClient client;
        ConnectAndHandshake(client, eConnSync, "127.0.0.27");
        DeviceMessage reply;
        // With the current PIN the unlinked MAC is admitted, and a key is stored for it again.
        ASSERT_TRUE(client.Authorise(L"Old phone", "ol:d1", pin, &reply));
        EXPECT_EQ(result::kOk, reply.code);
    }
    EXPECT_FALSE(CSettingsManager::GetKeyForDeviceMAC("ol:d1").empty());
}

TEST_F(AuthorisationTest, KnownDevicesDoNotCountTowardsTheLockOut) {
    RegisterDevice(L"Returning phone", "re:turn");
    const std::string pin = m_core->GetPINCode();
    // One more attempt than the failure limit, all from a registered device with a wrong PIN. Each
    // is admitted, and the address never becomes locked out.
    for (size_t i = 0; i < CPinGuard::kFailureLimit + 1; ++i) {
        CDeviceTestClient client;
        ConnectAndHandshake(client, eConnSync, "127.0.0.26");
        DeviceMessage reply;
        ASSERT_TRUE(client.Authorise(L"Returning phone", "re:turn", WrongPin(pin), &reply));
        EXPECT_EQ(result::kOk, reply.code);
        client.Close();
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    }
    EXPECT_FALSE(m_core->IsPinLockedOut("127.0.0.26"));
}

// One admitted and one refused authorisation are made. No log line may contain either PIN in
// quotes, and every line that logs AuthData must show the mask instead.
TEST_F(AuthorisationTest, PinNeverReachesTheLog) {
    const std::string pin = m_core->GetPINCode();
    const std::string wrong = WrongPin(pin);
    {
        CDeviceTestClient admitted;
        ConnectAndAuthorise(admitted, eConnSync, L"Logged phone", "lo:g1");
        CDeviceTestClient refused;
        ConnectAndHandshake(refused, eConnBrowse, "127.0.0.25");
        DeviceMessage reply;
        ASSERT_TRUE(refused.Authorise(L"Refused phone", "lo:g2", wrong, &reply));
        ASSERT_EQ(result::kBadPin, reply.code);
    }
    size_t masked = 0;
    for (const std::string& line : test_support::ReadLogLines()) {
        EXPECT_EQ(std::string::npos, line.find("\"" + pin + "\"")) << line;
        EXPECT_EQ(std::string::npos, line.find("\"" + wrong + "\"")) << line;
        if (line.find("AuthData") != std::string::npos) {
            ++masked;
            EXPECT_NE(std::string::npos, line.find("****")) << line;
        }
    }
    // The bodies were logged, masked.
    EXPECT_LE(2u, masked);
}

}  // namespace
}  // namespace connection_test
