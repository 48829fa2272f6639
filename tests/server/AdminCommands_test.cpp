// An administration client on loopback drives the real server: reading and
// saving the preferences (server name, storage folder relocation and its
// refusals while devices sync or other storage work runs) and switching
// media sync on and off.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "ConnectionTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "store/CFileSurveyor.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FileContents.h"

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

namespace {

using test_support::ReadWholeFile;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kSyncingMac[] = "02:d0:00:00:00:01";

std::string PreferencesBody(const std::string& name, const std::string& storage) {
    return std::string(kDeclaration) + "<Root><Preferences name=\"" + name + "\" storage=\"" +
           storage + "\" lang=\"en\" status=\"0\"/></Root>";
}

std::string StartStopBody(const std::string& attribute) {
    return std::string(kDeclaration) + "<Root><Options " + attribute + "/></Root>";
}

class AdminCommandsTest : public connection_test::CoreConnectionTest {
protected:
    void SetUp() override {
        CoreConnectionTest::SetUp();
        m_originalName = m_core->GetServerName();
        m_target = fs::path(ApplicationFolder()) /
                   (std::string("relocated ") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Each test gets its own target folder, named after the test; anything left there by an
        // earlier run is removed so checks such as the one that the target was never created start
        // clean.
        fs::remove_all(m_target);
        ConnectAndHandshake(m_admin, eConnGui);
    }

    // Cleanup runs even when an assertion ended the test early, so the server name, a busy flag
    // left set and the main folder are all put back before the next test starts.
    void TearDown() override {
        m_admin.Close();
        (void)m_core->SetServerName(m_originalName);
        // A test can stop between setting the server busy and clearing it, for example when the
        // ASSERT in the media sync loop fails; clearing it here keeps the next test from starting
        // busy.
        if (m_core->GetServerState() == eServerBusy) {
            m_core->SetServerIsBusy(false);
        }
        CoreConnectionTest::TearDown();
        // A relocation moves the main folder to the target; pointing the surveyor back at the
        // fixture's storage lets the target be deleted below and the next test find its usual
        // folder.
        CFileSurveyor::Instance()->SetMainFolder(m_storage);
        boost::system::error_code ignored;
        fs::remove_all(m_target, ignored);
    }

    // Asks the server for the preferences and reads one attribute of the Preferences element in
    // the reply. EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in
    // functions that return void.
    std::string Preference(const std::string& attribute) {
        DeviceMessage reply;
        EXPECT_TRUE(m_admin.Request(eGetPreferences, "", &reply));
        EXPECT_EQ(0, reply.code);
        return CDeviceTestClient::ReadAttribute(reply.body, "Preferences", attribute);
    }

    // Returns the server's result code for a save, or -1 when no reply came back at all.
    int Save(const std::string& name, const std::string& storage) {
        DeviceMessage reply;
        return m_admin.Request(eSetPreferences, PreferencesBody(name, storage), &reply) ? reply.code
                                                                                       : -1;
    }

    // The surveyor's main folder as UTF-8, so it can be compared with paths that appear in the XML
    // replies.
    std::string Storage() const {
        return utf16_to_utf8(CFileSurveyor::Instance()->GetMainFolderPathWStr());
    }

    CDeviceTestClient m_admin;
    std::wstring m_originalName;
    fs::path m_target;
};

}  // namespace

TEST_F(AdminCommandsTest, PreferencesShowNameStorageAndState) {
    EXPECT_EQ(utf16_to_utf8(m_core->GetServerName()), Preference("name"));
    EXPECT_EQ(Storage(), Preference("storage"));
    EXPECT_EQ(std::to_string(eServerReady), Preference("status"));
}

// A syncing device makes the server refuse relocation, so this test shows that writing back the
// same folder counts as no relocation, even when it is spelled differently.
TEST_F(AdminCommandsTest, SavingTheNameWithTheCurrentFolderIsNeverRefused) {
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnSync, L"Syncing", kSyncingMac);
    ASSERT_FALSE(m_core->GetCurrentSyncList().empty());

    // Today's folder as a client may write it back: a trailing "/" or not,
    // a doubled separator, a "." element.
    std::string plain = Storage();
    // The trailing separators are stripped first so that filename() returns the last element
    // rather than the "." that boost gives for a path ending in "/". A lone "/" is kept. If
    // Storage() is "/x/store/", the spellings are "/x/store/", "/x/store", "/x/store/",
    // "/x//store" and "/x/./store/".
    while (plain.size() > 1 && plain.back() == '/') {
        plain.pop_back();
    }
    const fs::path asPath(plain);
    const std::string parent = asPath.parent_path().string();
    const std::string leaf = asPath.filename().string();
    const std::string kSpellings[] = {
        Storage(), plain, plain + "/", parent + "//" + leaf, parent + "/./" + leaf + "/",
    };
    const std::string before = Storage();
    int round = 0;
    for (const std::string& spelling : kSpellings) {
        SCOPED_TRACE(spelling);
        // Each round saves a new name, so every save visibly changes something while the folder
        // stays the same.
        const std::string name = "Renamed server " + std::to_string(++round);
        EXPECT_EQ(0, Save(name, spelling));
        EXPECT_EQ(name, Preference("name"));
        EXPECT_EQ(utf8_to_utf16(name), m_core->GetServerName());
        EXPECT_EQ(before, Storage());
        // The save must leave the syncing device alone: the state stays syncing, not ready.
        EXPECT_EQ(eServerSyncing, m_core->GetServerState());
    }
}

TEST_F(AdminCommandsTest, NameBeyondItsBoundIsRefusedAndTheFolderStays) {
    const std::string before = Storage();
    const std::string name = utf16_to_utf8(m_core->GetServerName());
    // One byte over the bound. The same name without its first character is exactly at the bound
    // and is accepted below, with the current folder.
    const std::string tooLong(CServerCore::kMaxServerNameBytes + 1, 'n');
    // The name is checked before the folder is moved, so a refused name also means no relocation,
    // and the target is never created.
    EXPECT_EQ(result::kFailed, Save(tooLong, m_target.string()));
    EXPECT_EQ(name, Preference("name"));
    EXPECT_EQ(before, Storage());
    EXPECT_FALSE(fs::exists(m_target));
    EXPECT_EQ(0, Save(tooLong.substr(1), before));
    EXPECT_EQ(tooLong.substr(1), Preference("name"));
}

TEST_F(AdminCommandsTest, RelocationMovesTheStorageAndLeavesTheServerReady) {
    // A file is written in the old storage so the move can be checked by reading the file back
    // from the new place.
    const fs::path stored = m_storage / "Phone" / "Photo" / "a.jpg";
    fs::create_directories(stored.parent_path());
    std::ofstream(stored.string(), std::ios::binary) << "photo bytes";

    EXPECT_EQ(0, Save(utf16_to_utf8(m_core->GetServerName()), m_target.string()));
    EXPECT_EQ("photo bytes", ReadWholeFile(m_target / "Phone" / "Photo" / "a.jpg"));
    // equivalent compares the folders themselves, so this holds however the server spells the
    // stored path.
    EXPECT_TRUE(fs::equivalent(m_target, fs::path(Storage())));
    EXPECT_EQ(eServerReady, m_core->GetServerState());
}

// Each case sets up a condition, saves the current name with a new folder, expects a refusal code,
// and then undoes the condition. After every case the storage must be unchanged and the server
// ready again.
TEST_F(AdminCommandsTest, RelocationRefusals) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
        std::function<std::string()> folder;
        int code;
    };
    // The device lives outside the case table so the lambdas can capture it by reference and it
    // stays open from one lambda to the next.
    CDeviceTestClient device;
    const Case kCases[] = {
        {"a device syncs",
         [&] { ConnectAndAuthorise(device, eConnSync, L"Syncing", kSyncingMac); },
         [&] {
             device.Close();
             // The server only leaves the syncing state once the closed connection has been
             // handled. Waiting for the pool to empty keeps the ready check below from racing
             // that.
             ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
         },
         [&] { return m_target.string(); }, result::kRelocateWhileSyncing},
        {"other storage work", [&] { m_core->SetServerIsBusy(true); },
         [&] { m_core->SetServerIsBusy(false); }, [&] { return m_target.string(); },
         result::kServerBusy},
        {"a folder that is not empty",
         [&] {
             fs::create_directories(m_target);
             std::ofstream((m_target / "keep.txt").string()) << "keep";
         },
         [&] { fs::remove_all(m_target); }, [&] { return m_target.string(); },
         result::kFolderNotEmpty},
        {"inside the storage folder", [] {}, [] {},
         [&] { return (m_storage / "inner").string(); }, result::kRelocateInsideStorage},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string before = Storage();
        c.before();
        EXPECT_EQ(c.code, Save(utf16_to_utf8(m_core->GetServerName()), c.folder()));
        EXPECT_EQ(before, Storage());
        // A refused relocation must not have moved or removed the old folder.
        EXPECT_TRUE(fs::is_directory(m_storage));
        c.after();
        EXPECT_EQ(eServerReady, m_core->GetServerState());
    }
}

// The cases run in order on one server, and each one starts from the state the case before it
// left. "off again" shows that switching off twice is accepted, a body with no enable attribute
// counts as off, and a busy server refuses with the busy state kept.
TEST_F(AdminCommandsTest, MediaSyncSwitch) {
    struct Case {
        const char* name;
        std::string attribute;
        bool busy;
        int code;
        eServerState state;
    };
    const Case kCases[] = {
        {"off", "enable=\"false\"", false, 0, eServerStopped},
        {"off again", "enable=\"false\"", false, 0, eServerStopped},
        {"on", "enable=\"true\"", false, 0, eServerReady},
        {"missing means off", "", false, 0, eServerStopped},
        {"on once more", "enable=\"true\"", false, 0, eServerReady},
        {"refused while busy", "enable=\"false\"", true, result::kServerBusy, eServerBusy},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.busy) {
            m_core->SetServerIsBusy(true);
        }
        DeviceMessage reply;
        ASSERT_TRUE(m_admin.Request(eStartStop, StartStopBody(c.attribute), &reply));
        EXPECT_EQ(c.code, reply.code);
        EXPECT_EQ(c.state, m_core->GetServerState());
        // The status preference carries the numeric state, so it must match the core's state after
        // every switch.
        EXPECT_EQ(std::to_string(c.state), Preference("status"));
        // The busy flag is cleared inside the loop. If the ASSERT above stops the test, TearDown
        // clears it instead.
        if (c.busy) {
            m_core->SetServerIsBusy(false);
        }
    }
}

// First checks that a syncing device appears in the device list with its name and MAC. Then it
// sends a cut-off XML body for each of the two commands that take one.
TEST_F(AdminCommandsTest, DeviceListAndBrokenBodies) {
    CDeviceTestClient device;
    ConnectAndAuthorise(device, eConnSync, L"Listed", kSyncingMac);
    DeviceMessage reply;
    ASSERT_TRUE(m_admin.Request(eGetDevices, "", &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_NE(std::string::npos, reply.body.find("<Device name=\"Listed\" mac=\"" +
                                                 std::string(kSyncingMac) + "\""));

    struct Case {
        const char* name;
        int command;
    };
    const Case kCases[] = {{"preferences", eSetPreferences}, {"switch", eStartStop}};
    const std::wstring name = m_core->GetServerName();
    const eServerState state = m_core->GetServerState();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A broken body makes the server close the connection, so each case needs a fresh
        // administration client.
        CDeviceTestClient admin;
        ConnectAndHandshake(admin, eConnGui);
        ASSERT_TRUE(admin.Send(c.command, "<Root><Preferences name="));
        EXPECT_TRUE(admin.WaitForServerClose(3000));
    }
    // Neither broken body may have changed the state or the name.
    EXPECT_EQ(state, m_core->GetServerState());
    EXPECT_EQ(name, m_core->GetServerName());
}

// A client on the LAN (here from many loopback addresses) asks for storage
// paths that would not name the storage for long, or that would make
// folders nobody asked for: each is refused, and no folder is made.
TEST_F(AdminCommandsTest, StoragePathsThatLeadElsewhereOrMakeFoldersAreRefused) {
    const fs::path home(ApplicationFolder());
    // Leftovers from an earlier run are removed so the symlink can be created again and the checks
    // for absent folders start clean.
    fs::remove_all(home / "Windows");
    fs::remove_all(home / "real");
    fs::remove_all(home / "link");
    fs::create_directories(home / "real");
    // "link" points at "real". A path that runs through it names a folder inside "real", and
    // "real" must still be empty at the end.
    fs::create_directory_symlink(home / "real", home / "link");
    struct Case {
        const char* name;
        std::string folder;
        int code;
    };
    const Case kCases[] = {
        // The old folder goes at the end of a move, and the path with it.
        {"\"..\" through the storage folder", (m_storage / ".." / "beside").string(),
         result::kChangePathFailed},
        {"a \".\" element", (home / "." / "beside").string(), result::kChangePathFailed},
        {"a link on the way", (home / "link" / "beside").string(), result::kChangePathFailed},
        {"a scanner's deep path", (home / "Windows/System32/drivers/etc").string(),
         result::kRelocateNoSpace},
        {"a parent that does not exist", "/nonexistent-vortan-test/disk/Photos",
         result::kRelocateNoSpace},
    };
    const std::string before = Storage();
    int refused = 0;
    int address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CDeviceTestClient client;
        ConnectAndHandshake(client, eConnGui, "127.0.45." + std::to_string(address++));
        DeviceMessage reply;
        ASSERT_TRUE(client.Request(
            eSetPreferences, PreferencesBody(utf16_to_utf8(m_core->GetServerName()), c.folder),
            &reply));
        EXPECT_EQ(c.code, reply.code);
        // Counts the cases that got exactly their expected code, for the summary printed below.
        refused += reply.code == c.code ? 1 : 0;
        EXPECT_EQ(before, Storage());
        // Even a refused request must not have removed or broken the current main folder.
        EXPECT_TRUE(CFileSurveyor::Instance()->MainFolderExists());
    }
    // None of the refused paths may have left a folder behind, whether the deep path, the missing
    // parent, "beside" or anything inside "real".
    EXPECT_FALSE(fs::exists(home / "Windows"));
    EXPECT_FALSE(fs::exists("/nonexistent-vortan-test"));
    EXPECT_FALSE(fs::exists(home / "beside"));
    EXPECT_TRUE(fs::is_empty(home / "real"));
    EXPECT_EQ(eServerReady, m_core->GetServerState());
    // address was incremented once per case, so address - 1 is the number of client addresses
    // used.
    std::printf("storage paths from %d addresses: %d of %zu refused, %d folders made\n",
                address - 1, refused, std::size(kCases),
                static_cast<int>(fs::exists(home / "Windows")) +
                    static_cast<int>(fs::exists("/nonexistent-vortan-test")));
    // fs::remove on the symlink deletes only the link. The real folder is then removed on its own.
    fs::remove(home / "link");
    fs::remove_all(home / "real");
}
