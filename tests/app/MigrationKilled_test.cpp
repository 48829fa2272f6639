// A move-over from the previous version killed part-way, as SIGKILL, a
// power cut or a user ending the process would leave it: the next launch
// must move everything over again, exactly once, and remove the previous
// version only then.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OldVortanTestSupport.h"
#include "app/AppDelegate.h"
#include "app/MigrationStaging.h"
#include "app/fake/FakeBridge.h"
#include "app/fake/FakePlatform.h"
#include "support/FileContents.h"
#include "foundation/TextHelpers.h"

namespace old_vortan_test {
namespace {

// The largest stored file; the old settings are bigger than it.
constexpr size_t kLargestStoredFile = 24000;

void KillSelf(int) {
    ::kill(::getpid(), SIGKILL);
}

class KilledMigration : public OldInstallation {
public:
    std::string Storage() const { return m_root + "/data/Old media"; }
    std::string NewStorage() const { return m_appFolder + "VORTANSyncStorage"; }

    // Files of 1000 to 24000 bytes in a few folders, so that a size limit
    // stops the copy at a file of its choice.
    void FillSizedStorage() {
        const char* folders[] = {"/Phone/Photo", "/Phone/Video", "/Tablet/Photo", "/Tablet/Custom"};
        for (size_t i = 1; i <= kLargestStoredFile / 1000; ++i) {
            WriteFile(Storage() + folders[i % 4] + "/file " + std::to_string(i) + ".jpg",
                      std::string(i * 1000, static_cast<char>('a' + i % 26)),
                      1500000000 + static_cast<long long>(i));
        }
    }

    // The old settings, made bigger than any stored file by a long value.
    void WriteBigOldSettings() {
        WriteOldSettings(utf8_to_utf16(Storage() + "/"));
        CVRSettingsStore store(m_paths.settingsFile);
        ASSERT_TRUE(store.LoadConfiguration());
        ASSERT_TRUE(store.SetStdString("Comment", "Media", std::string(2 * kLargestStoredFile, 'c')));
    }

    // A new old installation, registered, with the sized storage and the
    // big settings: what its storage holds.
    TreeSnapshot FreshOldInstallation() {
        TearDown();
        SetUp();
        m_registered = true;
        InstallOldProgram();
        FillSizedStorage();
        WriteBigOldSettings();
        return Snapshot(Storage());
    }

    // One launch of the application on the fake platform, with the real
    // migration and removal of this old installation: true when it got
    // as far as the server start.
    bool LaunchApplication() {
        fake::CFakePlatform fakes;
        fake::CFakeBridge bridge(fakes.journal);
        bridge.applicationFolder = m_appFolder;
        AppDelegate::RegisterDefaults(fakes.userDefaults);
        OldVortanTools* tools = Launch();
        AppDelegate delegate(fakes.Services(), bridge, *tools);
        const bool launched = delegate.ApplicationDidFinishLaunching();
        fakes.queue.RunPending();
        m_registered = m_services->m_registered;
        return launched;
    }

    // The same launch in a child process that SIGKILLs itself once it
    // writes past `limit` bytes of any file. True when it was killed.
    bool LaunchKilledAt(rlim_t limit) {
        const pid_t child = ::fork();
        if (child == 0) {
            struct sigaction action {};
            action.sa_handler = &KillSelf;
            ::sigaction(SIGXFSZ, &action, nullptr);
            struct rlimit size {};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &size);
            (void)LaunchApplication();
            ::_exit(0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) {
            return false;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

TEST_F(KilledMigration, TheNextLaunchMovesEverythingOverExactlyOnce) {
    struct Case {
        const char* name;
        std::vector<rlim_t> killedAt;  // the launches killed, in order
    };
    const Case kCases[] = {
        {"at the first file", {500}},
        {"a third of the way", {8500}},
        {"two thirds of the way", {16500}},
        {"while the settings are written", {kLargestStoredFile + 500}},
        {"twice, the second time sooner", {16500, 500}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TreeSnapshot before = FreshOldInstallation();
        ASSERT_EQ(kLargestStoredFile / 1000 + 6, before.size());  // the files, six folders

        for (const rlim_t limit : c.killedAt) {
            ASSERT_TRUE(LaunchKilledAt(limit)) << limit;
            // A half-made copy is never where the application looks.
            EXPECT_FALSE(Exists(m_appFolder)) << limit;
            EXPECT_EQ(before, Snapshot(Storage()));
            EXPECT_TRUE(Exists(m_paths.settingsFile));
        }

        ASSERT_TRUE(LaunchApplication()) << LogText();
        EXPECT_EQ(before, Snapshot(NewStorage()));
        EXPECT_FALSE(Exists(Storage()));
        EXPECT_FALSE(Exists(m_tools->StagingFolder()));
        CVRSettingsStore copied(m_appFolder + "config.cfg");
        ASSERT_TRUE(copied.LoadConfiguration());
        EXPECT_EQ(utf8_to_utf16(NewStorage() + "/"), copied.GetWString("MainFolder", "Media", L""));
        EXPECT_EQ(L"Kitchen Mac", copied.GetWString("ServerName", "Media", L""));
        EXPECT_EQ("00:11:22:33:44:55", copied.GetStdString("DeviceMAC", "Devices/Device1", ""));
        // Only a complete move-over lets the previous version go.
        EXPECT_FALSE(Exists(m_paths.settingsFolder)) << LogText();
        EXPECT_FALSE(Exists(m_paths.programFolder));
    }
}

// A kill between the making of the folder being built and its mark, or
// between the removal of the mark and of the folder, leaves that folder
// empty and unmarked: it holds nobody's files, so the next launch takes it
// away and moves everything over. One that holds anything stays, unmarked
// as it is, and the launch says so and stops.
TEST_F(KilledMigration, AnEmptyLeftoverGoesAndAnyOtherStays) {
    struct Case {
        const char* name;
        bool withFile;  // the unmarked leftover holds a file
        bool migrates;
    };
    const Case kCases[] = {
        {"left empty", false, true},
        {"holding somebody's file", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TreeSnapshot before = FreshOldInstallation();
        const std::string leftover = m_root + "/new/.VORTAN Sync.migrating";
        ASSERT_TRUE(fs::create_directories(leftover));
        if (c.withFile) {
            WriteFile(leftover + "/notes.txt", "mine", 1500000000);
        }

        EXPECT_EQ(c.migrates, LaunchApplication()) << LogText();
        if (c.migrates) {
            EXPECT_EQ(before, Snapshot(NewStorage()));
            EXPECT_FALSE(Exists(leftover));
        } else {
            EXPECT_FALSE(Exists(m_appFolder));
            EXPECT_EQ(before, Snapshot(Storage()));
            EXPECT_EQ("mine", test_support::ReadWholeFile(leftover + "/notes.txt"));
        }
    }
}

// An application folder given relative to the working folder, one name
// long, is built beside itself like any other.
TEST_F(KilledMigration, AFolderOfOneRelativeNameIsBuiltBesideItself) {
    char working[4096];
    ASSERT_NE(nullptr, ::getcwd(working, sizeof working));
    ASSERT_EQ(0, ::chdir(m_root.c_str()));
    std::vector<std::string> lines;
    {
        CMigrationStaging staging("app/", [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(".app.migrating/", staging.Folder());
        EXPECT_TRUE(staging.RemoveStale());
        EXPECT_TRUE(staging.Make());
        EXPECT_TRUE(staging.PutInPlace());
    }
    ASSERT_EQ(0, ::chdir(working));
    EXPECT_TRUE(fs::is_directory(m_root + "/app"));
    EXPECT_FALSE(Exists(m_root + "/.app.migrating"));
    EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace old_vortan_test
