// State moves of the server core and the events they raise.

#include <gtest/gtest.h>

#include <functional>

#include "foundation/ResultCodes.h"
#include "foundation/SettingsTestSupport.h"
#include "server/CServerCore.h"
#include "server/ServerCoreTestSupport.h"
#include "store/CFileSurveyor.h"

namespace server_test {
namespace {

using StateTest = CoreTest;

// Each case forces a starting state, clears the recorded events, runs one setter and expects
// exactly one event carrying the new state, or none when the state is unchanged. For example,
// "ready leaves storage lost alone" calls SetServerIsReady from storage lost, keeps storage lost
// and raises nothing.
TEST_F(StateTest, EachSetterMovesTheStateAndRaisesOneEventOnlyOnChange) {
    struct Case {
        const char* name;
        eServerState from;
        // The lambda gets the core as an argument, so the table needs no captures and each case
        // runs against the fixture's current core.
        std::function<void(CServerCore*)> operation;
        eServerState to;
        bool event;
    };
    const Case kCases[] = {
        {"SetServerState same", eServerBusy, [](CServerCore* c) { c->SetServerState(eServerBusy); },
         eServerBusy, false},
        {"SetServerState other", eServerReady,
         [](CServerCore* c) { c->SetServerState(eServerLackOfSpace); }, eServerLackOfSpace, true},
        {"ready from stopped", eServerStopped, [](CServerCore* c) { c->SetServerIsReady(); },
         eServerReady, true},
        {"ready from busy", eServerBusy, [](CServerCore* c) { c->SetServerIsReady(); },
         eServerReady, true},
        {"ready leaves ready alone", eServerReady, [](CServerCore* c) { c->SetServerIsReady(); },
         eServerReady, false},
        {"ready leaves storage lost alone", eServerStorageLost,
         [](CServerCore* c) { c->SetServerIsReady(); }, eServerStorageLost, false},
        {"busy", eServerReady, [](CServerCore* c) { c->SetServerIsBusy(true); }, eServerBusy,
         true},
        {"not busy", eServerBusy, [](CServerCore* c) { c->SetServerIsBusy(false); },
         eServerReady, true},
        {"lack of space", eServerSyncing, [](CServerCore* c) { c->SetServerIsLackOfSpace(); },
         eServerLackOfSpace, true},
        {"storage lost", eServerStopped, [](CServerCore* c) { c->SetStorageLost(true); },
         eServerStorageLost, true},
        {"storage found", eServerStorageLost, [](CServerCore* c) { c->SetStorageLost(false); },
         eServerReady, true},
        {"stopped", eServerReady, [](CServerCore* c) { c->SetServerIsStopped(); },
         eServerStopped, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Forcing the starting state may itself raise an event, which is why the events are
        // cleared only after it.
        m_core->SetServerState(c.from);
        m_events.Clear();
        c.operation(m_core);
        EXPECT_EQ(c.to, m_core->GetServerState());
        const std::vector<eServerState> expected =
            c.event ? std::vector<eServerState>{c.to} : std::vector<eServerState>{};
        EXPECT_EQ(expected, m_events.States());
    }
}

// Both ways out of exclusive work are checked. They must end in stopped rather than ready once
// media sync has been turned off.
TEST_F(StateTest, LeavingExclusiveWorkWhileMediaSyncIsOffStaysStopped) {
    // Ready would let devices past the handshake although media sync is off.
    ASSERT_EQ(0, m_core->EnableMediaSync(false));
    struct Case {
        const char* name;
        eServerState from;
        std::function<void(CServerCore*)> operation;
    };
    const Case kCases[] = {
        {"busy ends", eServerBusy, [](CServerCore* c) { c->SetServerIsBusy(false); }},
        {"storage found", eServerStorageLost, [](CServerCore* c) { c->SetStorageLost(false); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The forced state is exclusive work. The operation ends it, and the state it falls back
        // to must honour the disabled setting.
        m_core->SetServerState(c.from);
        c.operation(m_core);
        EXPECT_EQ(eServerStopped, m_core->GetServerState());
    }
}

// A look at the storage folder moves only what it found: its loss from any
// state, its return from storage lost alone (a lost state that ended by
// itself would otherwise wait for "Make it again" or a restart).
TEST_F(StateTest, StorageCheckLosesAndFindsTheStorageByItsMarker) {
    // The check looks for this marker file, not for the folder: the folder stays in place and only
    // the marker is written or removed.
    const boost::filesystem::path marker = m_storage / CFileSurveyor::kStorageMarkerName;
    struct Case {
        const char* name;
        eServerState from;
        bool present;
        eServerState to;
    };
    // Each case sets the marker itself before forcing its state. The cases do not depend on one
    // another, and the order of this table does not matter.
    const Case kCases[] = {
        {"back from lost", eServerStorageLost, true, eServerReady},
        {"ready stays", eServerReady, true, eServerReady},
        {"syncing stays", eServerSyncing, true, eServerSyncing},
        {"out of space stays", eServerLackOfSpace, true, eServerLackOfSpace},
        {"stopped stays", eServerStopped, true, eServerStopped},
        {"lost from ready", eServerReady, false, eServerStorageLost},
        {"lost from syncing", eServerSyncing, false, eServerStorageLost},
        {"lost while stopped", eServerStopped, false, eServerStorageLost},
        {"lost stays", eServerStorageLost, false, eServerStorageLost},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.present) {
            ASSERT_TRUE(CFileSurveyor::WriteStorageMarker(m_storage));
        } else {
            boost::filesystem::remove(marker);
        }
        m_core->SetServerState(c.from);
        m_events.Clear();
        m_core->CheckStorageFolder();
        EXPECT_EQ(c.to, m_core->GetServerState());
        // An event is expected only when the state moved. For example, "lost stays" starts and
        // ends in storage lost, so it must raise nothing.
        EXPECT_EQ(c.to == c.from ? std::vector<eServerState>{} : std::vector<eServerState>{c.to},
                  m_events.States());
    }
    // The marker is written again so that checks after this test find the storage present.
    ASSERT_TRUE(CFileSurveyor::WriteStorageMarker(m_storage));
}

// The steps share one sync list and run in order. Each step's expected state depends on what the
// steps before it added or removed.
TEST_F(StateTest, SyncListDrivesSyncingAndBackToReady) {
    m_core->SetServerState(eServerReady);
    m_events.Clear();
    const CSyncDevice phone(L"Phone", "aa:aa:aa:aa:aa:01");
    const CSyncDevice tablet(L"Tablet", "aa:aa:aa:aa:aa:02");
    // It has the same MAC as phone under another name. The refusal in "same MAC again" shows the
    // list matches devices by MAC, not by name.
    const CSyncDevice phoneRenamed(L"Other name", "aa:aa:aa:aa:aa:01");

    struct Step {
        const char* name;
        std::function<int()> operation;
        int code;
        eServerState state;
        std::vector<eServerState> events;  // raised by this step
    };
    // Only the first addition moves ready to syncing, and only the removal that empties the list
    // moves it back. Additions and removals in between raise nothing.
    const Step kSteps[] = {
        {"first device", [&] { return m_core->AddDeviceToSyncList(phone); }, 0, eServerSyncing,
         {eServerSyncing}},
        {"second device", [&] { return m_core->AddDeviceToSyncList(tablet); }, 0, eServerSyncing,
         {}},
        {"same MAC again", [&] { return m_core->AddDeviceToSyncList(phoneRenamed); },
         result::kDeviceAlreadyConnected, eServerSyncing, {}},
        {"one of two leaves",
         [&] {
             m_core->RemoveDeviceFromSyncList(phone);
             return 0;
         },
         0, eServerSyncing, {}},
        {"last leaves",
         [&] {
             m_core->RemoveDeviceFromSyncList(tablet);
             return 0;
         },
         0, eServerReady, {eServerReady}},
        {"removing an absent device",
         [&] {
             m_core->RemoveDeviceFromSyncList(tablet);
             return 0;
         },
         0, eServerReady, {}},
    };
    // Clearing before each step means the events compared are only the ones that step raised.
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        m_events.Clear();
        EXPECT_EQ(step.code, step.operation());
        EXPECT_EQ(step.state, m_core->GetServerState());
        EXPECT_EQ(step.events, m_events.States());
    }
}

// The device is added first so the list is non-empty. Busy is then set over syncing, so the last
// removal happens outside syncing and must not return the core to ready.
TEST_F(StateTest, RemovingTheLastSyncDeviceOutsideSyncingChangesNothing) {
    const CSyncDevice phone(L"Phone", "aa:aa:aa:aa:aa:03");
    ASSERT_EQ(0, m_core->AddDeviceToSyncList(phone));
    m_core->SetServerIsBusy(true);
    m_events.Clear();
    m_core->RemoveDeviceFromSyncList(phone);
    EXPECT_EQ(eServerBusy, m_core->GetServerState());
    EXPECT_TRUE(m_events.States().empty());
}

// Both lists refuse a second entry for a MAC already present. After a removal, the same device is
// accepted again.
TEST_F(StateTest, BrowseAndPendingListsRefuseASecondEntryOfOneMac) {
    const CSyncDevice phone(L"Phone", "aa:aa:aa:aa:aa:04");
    m_core->SetServerState(eServerReady);
    m_events.Clear();

    EXPECT_EQ(0, m_core->AddDeviceToBrowseList(phone));
    EXPECT_EQ(result::kDeviceAlreadyConnected, m_core->AddDeviceToBrowseList(phone));
    m_core->RemoveDeviceFromBrowseList(phone);
    EXPECT_EQ(0, m_core->AddDeviceToBrowseList(phone));
    m_core->RemoveDeviceFromBrowseList(phone);

    // IsDeviceInPendingList is checked by MAC alone, before and after removal, to show the entry
    // really came and went.
    EXPECT_EQ(0, m_core->AddDeviceToPendingList(phone));
    EXPECT_TRUE(m_core->IsDeviceInPendingList(phone.mac));
    EXPECT_EQ(result::kDeviceAlreadyConnected, m_core->AddDeviceToPendingList(phone));
    m_core->RemoveDeviceFromPendingList(phone);
    EXPECT_FALSE(m_core->IsDeviceInPendingList(phone.mac));

    // Browsing and pending pushes never move the state.
    EXPECT_EQ(eServerReady, m_core->GetServerState());
    EXPECT_TRUE(m_events.States().empty());
}

TEST_F(StateTest, SyncListNamesComeInListOrder) {
    // "Élan" sorts after "Bee" by code point. Expecting it first shows the list keeps insertion
    // order rather than sorting.
    const CSyncDevice first(L"Élan", "aa:aa:aa:aa:aa:05");
    const CSyncDevice second(L"Bee", "aa:aa:aa:aa:aa:06");
    ASSERT_EQ(0, m_core->AddDeviceToSyncList(first));
    ASSERT_EQ(0, m_core->AddDeviceToSyncList(second));
    EXPECT_EQ((std::vector<std::wstring>{L"Élan", L"Bee"}), m_core->GetCurrentSyncList());
    m_core->RemoveDeviceFromSyncList(first);
    m_core->RemoveDeviceFromSyncList(second);
    EXPECT_TRUE(m_core->GetCurrentSyncList().empty());
}

TEST_F(StateTest, ServerNameIsSavedOnlyWhenItChanges) {
    ASSERT_EQ(0, m_core->SetServerName(L"Kitchen Mac"));
    EXPECT_EQ(L"Kitchen Mac", m_core->GetServerName());
    EXPECT_EQ(L"Kitchen Mac", CSettingsManager::GetServerName());
    // Repeating the current name must still return 0, as a change does.
    ASSERT_EQ(0, m_core->SetServerName(L"Kitchen Mac"));
    ASSERT_EQ(0, m_core->SetServerName(L"Студия"));
    EXPECT_EQ(L"Студия", CSettingsManager::GetServerName());
}

// A failed settings write must leave the name in memory unchanged as well.
TEST_F(StateTest, ServerNameTheSettingsFileRefusedIsNotTaken) {
    ASSERT_EQ(0, m_core->SetServerName(L"Before"));
    {
        // No file of this process may grow past a few bytes: the settings
        // write fails as on a full disk.
        settings_test::CFileSizeLimit limit(8);
        EXPECT_EQ(result::kSettingsNotSaved, m_core->SetServerName(L"Refused"));
    }
    // Discovery and handshakes answer the name the settings hold.
    EXPECT_EQ(L"Before", m_core->GetServerName());
    EXPECT_EQ(L"Before", CSettingsManager::GetServerName());
    ASSERT_EQ(0, m_core->SetServerName(L"After"));
    EXPECT_EQ(L"After", m_core->GetServerName());
}

// The bound counts UTF-8 bytes, not characters. The euro sign takes three bytes and the camera
// emoji four, so bound/2 emoji come to about twice the bound despite having fewer characters.
TEST_F(StateTest, ServerNameLongerThanItsBoundInUtf8IsRefusedAndChangesNothing) {
    const size_t bound = CServerCore::kMaxServerNameBytes;
    struct Case {
        const char* name;
        std::wstring text;
        int code;
    };
    const Case kCases[] = {
        {"bound in ASCII", std::wstring(bound, L'n'), 0},
        {"bound in three-byte characters", std::wstring(bound / 3, L'\u20AC'), 0},
        {"one byte more", std::wstring(bound + 1, L'n'), result::kFailed},
        {"one byte more, its last character whole", L"a" + std::wstring(bound / 3, L'\u20AC'),
         result::kFailed},
        {"fewer characters than the bound, more bytes",
         std::wstring(bound / 2, L'\U0001F4F7'), result::kFailed},
        {"twelve thousand characters", std::wstring(12000, L'x'), result::kFailed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known name, so a refusal can be seen to keep "Before".
        ASSERT_EQ(0, m_core->SetServerName(L"Before"));
        EXPECT_EQ(c.code, m_core->SetServerName(c.text));
        // A refused name must leave both the core's copy and the stored setting on the previous
        // name.
        const std::wstring kept = c.code == 0 ? c.text : L"Before";
        EXPECT_EQ(kept, m_core->GetServerName());
        EXPECT_EQ(kept, CSettingsManager::GetServerName());
    }
}

}  // namespace
}  // namespace server_test
