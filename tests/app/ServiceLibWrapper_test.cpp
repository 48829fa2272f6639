// The bridge against the real server core: the start sequence's storage
// reset after a migration, task files, and the guards of a storage move.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "app/ServerEventLogger.h"
#include "app/ServiceLibWrapper.h"
#include "app/fake/FakePlatform.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "server/CServerCore.h"
#include "server/ServerState.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSettingsManager.h"
#include "support/ServerProcess.h"

namespace {

namespace fs = boost::filesystem;

class BridgeTest : public ::testing::Test {
protected:
    // The tests of this suite share one process (one core, one settings
    // store, one application folder): each starts from an empty task
    // folder and says which storage folder it needs.
    BridgeTest()
        : bridge(receiver, fakes.alerts, fakes.localizer, fakes.systemLog, TestOptions()) {
        boost::system::error_code ignored;
        fs::remove_all(GenerateLocalFileFullName("Pending"), ignored);
    }

    ~BridgeTest() override {
        if (started) {
            CServerCore::Instance()->StopListener();
            CServerCore::Instance()->StopServer();
        }
    }

    static AppOptions TestOptions() {
        AppOptions options;
        options.port = test_support::FreeLoopbackPort();
        options.loopbackOnly = true;
        options.headless = true;
        return options;
    }

    // The settings as an earlier run left them, before Start loads them.
    static void PresetStorageSetting(const std::wstring& folder) {
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        ASSERT_EQ(0, CSettingsManager::SaveMainFolderPath(folder));
    }

    bool Start(bool migrated) {
        started = bridge.Start(migrated);
        return started;
    }

    // A move as the preferences window asks for one: the outcome, or
    // nullopt when `done` was never called.
    std::optional<StorageMoveResult> Move(const std::string& folder) {
        std::optional<StorageMoveResult> outcome;
        bridge.MoveStorageFolder(folder,
                                 [&outcome](const StorageMoveResult& result) { outcome = result; });
        return outcome;
    }

    std::vector<std::string> Alerts() const {
        std::vector<std::string> messages;
        for (const platform::Alert& alert : fakes.alerts.shown) {
            messages.push_back(alert.message);
        }
        return messages;
    }

    CServerEventLogger receiver;
    fake::CFakePlatform fakes;
    ServiceLibWrapper bridge;
    bool started = false;
};

TEST_F(BridgeTest, StartAfterAMigrationResetsTheStorageFolderSetting) {
    PresetStorageSetting(L"/srv/elsewhere/");
    ASSERT_TRUE(Start(true));
    EXPECT_EQ(GetDefaultMainFolderPathW(), CSettingsManager::RetrieveMainFolderPath());
    EXPECT_TRUE(fs::exists(GenerateLocalFileFullName("VOZorerAvodAra.log")));
}

TEST_F(BridgeTest, StartWithoutAMigrationKeepsTheStorageFolderSetting) {
    PresetStorageSetting(L"/srv/elsewhere/");
    ASSERT_TRUE(Start(false));
    EXPECT_EQ(L"/srv/elsewhere/", CSettingsManager::RetrieveMainFolderPath());
}

// A first-run marker that outlived the start it was made for (one that
// ended before the storage check took it) meets a folder that has had its
// first run: its storage folder, gone as an unmounted disk's is, stays
// lost instead of being made anew, and the marker goes.
TEST_F(BridgeTest, AFirstRunMarkerLeftBehindMakesNoLostStorageFolderAgain) {
    PresetStorageSetting(GetDefaultMainFolderPathW());
    const fs::path storage = CFileSurveyor::Instance()->GetMainFolder();
    fs::remove_all(storage);
    const fs::path marker = ApplicationFolder() + "left www/fr.dat";
    fs::create_directories(marker.parent_path());
    std::ofstream(marker.string()) << "";
    CFileSurveyor::SetFirstRunMarkerPath(marker);

    ASSERT_TRUE(Start(false));
    EXPECT_FALSE(fs::exists(storage)) << "a lost storage folder was made again";
    EXPECT_EQ(eServerStorageLost, CServerCore::Instance()->GetServerState());
    EXPECT_FALSE(fs::exists(marker));

    // The storage as the other tests of this process expect it.
    ASSERT_EQ(0, CMediaSyncFacade::Instance()->RecreateMainFolder());
    CServerCore::Instance()->SetStorageLost(false);
}

TEST_F(BridgeTest, TheGeneratedLoginIsKnownUntilTheUserSetsOne) {
    ASSERT_TRUE(Start(false));
    const std::optional<GeneratedLogin> login = bridge.GeneratedWebLogin();
    ASSERT_TRUE(login);
    EXPECT_EQ("admin", login->name);
    EXPECT_EQ(12u, login->password.size());
    CDataHttpOptions options = CSettingsManager::GetHttpOptions();
    EXPECT_EQ(utf8_to_utf16(login->password), options.adminPassword);

    options.adminName = L"boss";
    options.adminPassword = L"secret";
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(options));
    EXPECT_FALSE(bridge.GeneratedWebLogin());
    // A login taken away again (an empty name) brings the generated one back.
    options.adminName.clear();
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(options));
    ASSERT_TRUE(bridge.GeneratedWebLogin());
    EXPECT_EQ(login->password, bridge.GeneratedWebLogin()->password);
}

TEST_F(BridgeTest, AnApplicationFolderAnotherCopyHoldsStopsTheStart) {
    // The launch claimed the folder before it existed; once made, the
    // claim of its lock file is what meets a copy started another way.
    bridge.SetInstanceLock(&fakes.instanceLock);
    fakes.instanceLock.acquires = false;
    EXPECT_FALSE(Start(false));
    EXPECT_EQ("STR_ANOTHER_APP_ALREADY_RUN", bridge.StartFailure());
    EXPECT_TRUE(fakes.journal.Has("instance lock: " + ApplicationFolder()));
    fakes.instanceLock.failure = "the lock file cannot be opened";
    EXPECT_FALSE(Start(false));
    EXPECT_EQ("the lock file cannot be opened", bridge.StartFailure());
}

TEST_F(BridgeTest, FindsThePathOrDeviceATaskFileCannotCarry) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<DeviceStructure> devices;
        const char* refused;
    };
    const Case kCases[] = {
        {{"/p", "/q dir", "/a=b"}, {{"A", "AA:01"}, {"B", "AA:02"}}, ""},
        {{"/p", "/a==b"}, {{"A", "AA:01"}}, "/a==b"},
        {{"/line\nbreak"}, {{"A", "AA:01"}}, "/line\nbreak"},
        {{"/carriage\rreturn"}, {{"A", "AA:01"}}, "/carriage\rreturn"},
        {{"/p"}, {{"Odd", "AA\n:01"}}, "Odd"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.refused);
        EXPECT_EQ(c.refused, ServiceLibWrapper::FindUnsendable(c.paths, c.devices));
    }
}

TEST_F(BridgeTest, SendFilesWritesOneTaskFileNamedByAnUpperCaseUuid) {
    ASSERT_TRUE(bridge.SendFiles({"/home/u/a.jpg", "/home/u/Trip"},
                                 {{"Phone", "AA:01"}, {"Tablet", "AA:02"}}));
    const fs::path pending = GenerateLocalFileFullName("Pending");
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(pending)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                            "[0-9A-F]{12}\\.dat")))
        << files[0];
    std::ifstream in(files[0].string());
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ("AA:01\nAA:02\n==\n/home/u/a.jpg\n/home/u/Trip\n", content.str());
    EXPECT_TRUE(fakes.alerts.shown.empty());
}

TEST_F(BridgeTest, APathTheTaskCannotCarryIsRefusedByNameAndNothingIsWritten) {
    EXPECT_FALSE(bridge.SendFiles({"/ok", "/bad==name"}, {{"Phone", "AA:01"}}));
    EXPECT_EQ(std::vector<std::string>{"cannot send /bad==name"}, Alerts());
    EXPECT_FALSE(fs::exists(GenerateLocalFileFullName("Pending")));
}

TEST_F(BridgeTest, ATaskFileThatCannotBeMadeIsReported) {
    // A relative path reaches the writer (only the shell's own checks ran).
    EXPECT_FALSE(bridge.SendFiles({"relative/item"}, {{"Phone", "AA:01"}}));
    EXPECT_EQ(std::vector<std::string>{"STR_SEND_FILES_FAILED_CREATION_TASK"}, Alerts());
    EXPECT_TRUE(fakes.journal.Entries().size() >= 1);  // the system-log line
}

TEST_F(BridgeTest, ATaskFolderThatCannotBeMadeIsNamedInTheSystemLog) {
    // A file where the folder should be, as a user's mistake would leave it.
    std::ofstream(GenerateLocalFileFullName("Pending")) << "not a folder";
    EXPECT_FALSE(bridge.SendFiles({"/home/u/a.jpg"}, {{"Phone", "AA:01"}}));
    EXPECT_EQ(std::vector<std::string>{"STR_SEND_FILES_FAILED_CREATION_TASK"}, Alerts());
    EXPECT_EQ(platform::AlertStyle::Warning, fakes.alerts.shown.at(0).style);
    const std::string expected =
        "system log: Pening folder wasn't created: \"" + GenerateLocalFileFullName("Pending") +
        "\" is not a folder";
    EXPECT_TRUE(fakes.journal.Has(expected)) << ::testing::PrintToString(fakes.journal.Entries());
    fs::remove(GenerateLocalFileFullName("Pending"));
}

TEST_F(BridgeTest, ChangesTheServerRefusesAreShownAndAnswerFalse) {
    ASSERT_TRUE(Start(false));
    bridge.ShowErrorDialog(0);
    EXPECT_TRUE(fakes.alerts.shown.empty());

    EXPECT_TRUE(bridge.SetServerName(bridge.ServerName()));  // unchanged: fine, silent
    EXPECT_TRUE(fakes.alerts.shown.empty());
    EXPECT_FALSE(bridge.SetServerName(""));
    // A name over the limit is refused saying why: too long, by how much.
    // The limit counts bytes of UTF-8: 128 two-byte letters are 256.
    const std::string tooLong = std::string(CServerCore::kMaxServerNameBytes - 1, 'n') + "\xc3\xa9";
    EXPECT_FALSE(bridge.SetServerName(tooLong));
    EXPECT_NE(tooLong, bridge.ServerName());
    EXPECT_TRUE(bridge.SetServerName(std::string(CServerCore::kMaxServerNameBytes, 'n')));
    EXPECT_EQ(result::kChangePathFailed, Move("").value().code);

    // A device syncing keeps the storage where it is.
    CSyncDevice phone(L"Phone", "AA:01");
    ASSERT_EQ(0, CServerCore::Instance()->AddDeviceToSyncList(phone));
    EXPECT_EQ(result::kRelocateWhileSyncing, Move(ApplicationFolder() + "moved").value().code);
    CServerCore::Instance()->RemoveDeviceFromSyncList(phone);
    EXPECT_EQ((std::vector<std::string>{"STR_FAILED", "STR_SERVER_NAME_TOO_LONG",
                                        "STR_FAILED_CHANGE_PATH",
                                        "STR_CANT_RELOCATE_STORAGE_DURING_SYNC"}),
              Alerts());
    EXPECT_EQ("at most 255, has 256", fakes.alerts.shown.at(1).informative);
    // The refused move names the folder it refused and the one in force,
    // which the field goes back to once the alert is closed.
    EXPECT_EQ("STR_RETRY_AFTER_IT_FINISHED\n\nnot moved to " + ApplicationFolder() +
                  "moved, stays in " + bridge.StorageFolder(),
              fakes.alerts.shown.at(3).informative);
    EXPECT_FALSE(fs::exists(ApplicationFolder() + "moved"));
}

TEST_F(BridgeTest, AStorageMoveThatIsAllowedMovesTheFilesAndAnswersTrue) {
    PresetStorageSetting(GetDefaultMainFolderPathW());
    fs::create_directories(ApplicationFolder() + "VORTANSyncStorage/Phone");
    std::ofstream(ApplicationFolder() + "VORTANSyncStorage/Phone/a.jpg") << "picture";
    ASSERT_TRUE(Start(false));
    const std::string moved = ApplicationFolder() + "elsewhere/Storage";
    fs::remove_all(moved);
    // A folder whose parent is missing is moved to only once the user
    // agreed; this one's parent is there.
    fs::create_directories(ApplicationFolder() + "elsewhere");
    // Off the window thread: the call returns at once and the outcome
    // comes through the main queue, never inside the call.
    bridge.SetMainQueue(&fakes.queue);
    std::optional<StorageMoveResult> outcome;
    bridge.MoveStorageFolder(moved, [&outcome](const StorageMoveResult& result) { outcome = result; });
    bridge.WaitForLongJobs();
    EXPECT_FALSE(outcome);
    fakes.queue.RunPending();
    bridge.SetMainQueue(nullptr);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(0, outcome->code) << ::testing::PrintToString(Alerts());
    EXPECT_EQ(moved, outcome->requested);
    EXPECT_EQ(fs::path(moved).lexically_normal(),
              fs::path(outcome->inForce).lexically_normal().remove_trailing_separator());
    EXPECT_TRUE(fakes.alerts.shown.empty());
    EXPECT_TRUE(fs::exists(moved + "/Phone/a.jpg"));
    EXPECT_EQ(fs::path(moved).lexically_normal(),
              fs::path(bridge.StorageFolder()).lexically_normal().remove_trailing_separator());
    EXPECT_NE(eServerBusy, CServerCore::Instance()->GetServerState());
}

// The preferences window's route to a new storage folder refuses a control
// character as the site and administration clients do: nothing moves and
// nothing is made.
TEST_F(BridgeTest, AStorageFolderWithAControlCharacterIsRefused) {
    ASSERT_TRUE(Start(false));
    const std::string before = bridge.StorageFolder();
    for (const std::string& folder :
         {ApplicationFolder() + "New\nLine", ApplicationFolder() + "Tab\tbed",
          ApplicationFolder() + "Delete\x7f"}) {
        SCOPED_TRACE(folder);
        EXPECT_NE(0, Move(folder).value().code);
        EXPECT_EQ(before, bridge.StorageFolder());
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_NE(eServerBusy, CServerCore::Instance()->GetServerState());
}

TEST_F(BridgeTest, TheWebSiteAddressUsesTheConfiguredSchemeAndPort) {
    ASSERT_TRUE(Start(false));
    CDataHttpOptions options = CSettingsManager::GetHttpOptions();
    options.useSSL = 0;
    options.httpPort = 8084;
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(options));
    EXPECT_EQ("http://127.0.0.1:8084/", bridge.WebSiteAddress());
    options.useSSL = 1;
    options.httpsPort = 8443;
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(options));
    EXPECT_EQ("https://127.0.0.1:8443/", bridge.WebSiteAddress());
}

}  // namespace
