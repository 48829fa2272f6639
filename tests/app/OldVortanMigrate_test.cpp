// Moving the previous version's storage and settings into the new
// application folder, and every way that can fail without losing a file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <functional>

#include "OldVortanTestSupport.h"
#include "foundation/TextHelpers.h"

namespace old_vortan_test {
namespace {

class OldVortanMigrate : public OldInstallation {
public:
    // A storage outside the default place, named by the old settings: its
    // path has a space, characters outside ASCII (whose wide form holds
    // bytes above 0x7f) and a quote (doubled in the file).
    std::string CustomStorage() const { return m_root + "/data/Médias d'été \"old\""; }

    std::string NewStorage() const { return m_appFolder + "VORTANSyncStorage"; }

    // Migrate in a launch that may write no file over `limit` bytes, as on
    // a disk that fills up.
    bool MigrateWithFilesUpTo(rlim_t limit) {
        struct rlimit previous;
        EXPECT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &previous));
        struct rlimit limited = previous;
        limited.rlim_cur = limit;
        const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
        const bool migrated = Launch()->Migrate();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousSignal);
        return migrated;
    }
};

TEST_F(OldVortanMigrate, MovesStorageAndSettingsThenCleanLeavesNothingToDo) {
    const std::string storage = CustomStorage();
    FillStorage(storage);
    WriteOldSettings(utf8_to_utf16(storage + "/"));
    InstallOldProgram();
    const TreeSnapshot before = Snapshot(storage);
    ASSERT_EQ(15u, before.size());

    auto tools = Launch();
    ASSERT_TRUE(tools->Migrate()) << LogText();

    // Same names, bytes, links and times; the link out of the storage is
    // carried as a link, and what it pointed at is untouched.
    EXPECT_EQ(before, Snapshot(NewStorage()));
    EXPECT_FALSE(Exists(storage));
    EXPECT_EQ("not part of the storage", ReadAll(m_root + "/outside/keep.txt"));

    // The copied settings keep every old value and name the new storage.
    CVRSettingsStore copied(m_appFolder + "config.cfg");
    ASSERT_TRUE(copied.LoadConfiguration());
    EXPECT_EQ(utf8_to_utf16(NewStorage() + "/"), copied.GetWString("MainFolder", "Media", L""));
    EXPECT_EQ(L"Kitchen Mac", copied.GetWString("ServerName", "Media", L""));
    EXPECT_EQ("00:11:22:33:44:55", copied.GetStdString("DeviceMAC", "Devices/Device1", ""));

    ASSERT_TRUE(tools->IsInstalled());
    ASSERT_TRUE(tools->Clean()) << LogText();
    for (const std::string& path : {m_paths.settingsFolder, m_paths.programFolder, m_paths.unitFile,
                                    m_paths.application, m_paths.desktopLink}) {
        EXPECT_FALSE(Exists(path)) << path;
    }

    // The next launch: the service is gone, and with the old settings gone
    // too there is no storage left to move.
    m_registered = m_services->m_registered;
    auto next = Launch();
    EXPECT_FALSE(next->IsInstalled());
    EXPECT_TRUE(next->Migrate());
    EXPECT_EQ(before, Snapshot(NewStorage()));
}

TEST_F(OldVortanMigrate, DefaultStorageWithoutSettingsFile) {
    FillStorage(m_paths.defaultStorage);
    const TreeSnapshot before = Snapshot(m_paths.defaultStorage);

    ASSERT_TRUE(Launch()->Migrate()) << LogText();
    EXPECT_EQ(before, Snapshot(NewStorage()));
    EXPECT_FALSE(Exists(m_paths.defaultStorage));
    // No old settings: the new installation starts with its defaults, whose
    // storage folder is the one just filled.
    EXPECT_FALSE(Exists(m_appFolder + "config.cfg"));
}

TEST_F(OldVortanMigrate, NothingToMoveMakesNothing) {
    // No settings and no default storage; then settings naming a storage
    // that does not exist.
    EXPECT_TRUE(Launch()->Migrate());
    EXPECT_FALSE(Exists(m_appFolder));

    WriteOldSettings(utf8_to_utf16(m_root + "/gone"));
    EXPECT_TRUE(Launch()->Migrate());
    EXPECT_FALSE(Exists(m_appFolder));
    EXPECT_TRUE(Exists(m_paths.settingsFile));
}

// Each case prepares one fault; none may touch the old installation, and
// none may leave an application folder that it made.
TEST_F(OldVortanMigrate, FailuresLeaveTheOldInstallationAndNoNewFolder) {
    struct Case {
        const char* name;
        std::function<std::string(OldVortanMigrate*)> prepare;  // gives the old storage
        const char* logged;
        bool appFolderBefore;  // the case needs the application folder to exist
    };
    const Case kCases[] = {
        {"settings file is a folder",
         [](OldVortanMigrate* t) {
             fs::create_directories(t->m_paths.settingsFile);
             t->FillStorage(t->m_paths.defaultStorage);
             return t->m_paths.defaultStorage;
         },
         "Receiving storage path from config.cfg old daemon version was failed.", false},
        {"settings file damaged, its MainFolder line without quotes",
         [](OldVortanMigrate* t) {
             t->FillStorage(t->m_paths.defaultStorage);
             WriteFile(t->m_paths.settingsFile, "[Root]\n    [Media]\n\t{MainFolder} = /srv\n");
             return t->m_paths.defaultStorage;
         },
         "config.cfg file corrupted.", false},
        {"settings file damaged, its storage path beyond ASCII",
         [](OldVortanMigrate* t) {
             const std::string storage = t->CustomStorage();
             t->FillStorage(storage);
             t->WriteOldSettings(utf8_to_utf16(storage));
             WriteFile(t->m_paths.settingsFile, "\tdamaged\n" + ReadAll(t->m_paths.settingsFile));
             return storage;
         },
         "Receiving storage path from config.cfg old daemon version was failed.", false},
        {"relative storage path",
         [](OldVortanMigrate* t) {
             t->FillStorage(t->m_paths.defaultStorage);
             t->WriteOldSettings(L"media/VORTANSyncStorage");
             return t->m_paths.defaultStorage;
         },
         "is not an absolute path", false},
        {"old storage holds the new application folder",
         [](OldVortanMigrate* t) {
             const std::string storage = t->m_root + "/new";
             t->FillStorage(storage);
             t->WriteOldSettings(utf8_to_utf16(storage));
             return storage;
         },
         "Old storage path contain new storage path.", false},
        {"old storage inside the new application folder",
         [](OldVortanMigrate* t) {
             const std::string storage = t->m_appFolder + "elsewhere/storage";
             t->FillStorage(storage);
             t->WriteOldSettings(utf8_to_utf16(storage));
             return storage;
         },
         "Old storage path contain new storage path.", true},
        {"old storage is the user's home",
         [](OldVortanMigrate* t) {
             t->FillStorage(t->m_home);
             t->WriteOldSettings(utf8_to_utf16(t->m_home + "/"));
             return t->m_home;
         },
         "holds a home folder", false},
        {"old storage reached through a link to a folder holding the new one",
         [](OldVortanMigrate* t) {
             t->FillStorage(t->m_root + "/new");
             fs::create_directories(t->m_root + "/links");
             fs::create_symlink(t->m_root + "/new", t->m_root + "/links/storage");
             t->WriteOldSettings(utf8_to_utf16(t->m_root + "/links/storage"));
             return t->m_root + "/new";
         },
         "Old storage path contain new storage path.", false},
        {"old storage is a file",
         [](OldVortanMigrate* t) {
             WriteFile(t->m_paths.defaultStorage, "not a folder");
             return t->m_paths.defaultStorage;
         },
         "is not a folder", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string storage = c.prepare(this);
        const TreeSnapshot before = Snapshot(storage);
        const std::string settingsBefore = ReadAll(m_paths.settingsFile);
        ASSERT_EQ(c.appFolderBefore, Exists(m_appFolder));

        EXPECT_FALSE(Launch()->Migrate());
        EXPECT_TRUE(Logged(c.logged)) << LogText();
        EXPECT_EQ(before, Snapshot(storage));
        EXPECT_EQ(settingsBefore, ReadAll(m_paths.settingsFile));
        EXPECT_TRUE(Exists(storage));
        EXPECT_EQ(c.appFolderBefore, Exists(m_appFolder));
        EXPECT_FALSE(Exists(NewStorage()));
        EXPECT_FALSE(Exists(m_appFolder + "config.cfg"));
        EXPECT_FALSE(Exists(m_tools->StagingFolder()));
    }
}

TEST_F(OldVortanMigrate, DamagedOldSettingsStillMigrateByTheirMainFolderLine) {
    // Damage after the storage path, which the settings reader stops at;
    // the path itself is ASCII, so the plain MainFolder rule reads it.
    const std::string storage = m_root + "/data/Old \"media\"";
    FillStorage(storage);
    WriteOldSettings(utf8_to_utf16(storage));
    std::string original = ReadAll(m_paths.settingsFile);
    const size_t devices = original.find("    [Devices]");
    ASSERT_NE(std::string::npos, devices);
    original.insert(devices, "\tdamaged line\n");
    WriteFile(m_paths.settingsFile, original);
    const TreeSnapshot before = Snapshot(storage);

    ASSERT_TRUE(Launch()->Migrate()) << LogText();
    EXPECT_EQ(before, Snapshot(NewStorage()));
    EXPECT_FALSE(Exists(storage));
    // The copy is one the settings store reads whole, naming the new
    // storage; the file as it was is kept beside it.
    CVRSettingsStore copied(m_appFolder + "config.cfg");
    ASSERT_TRUE(copied.LoadConfiguration());
    EXPECT_EQ(utf8_to_utf16(NewStorage() + "/"), copied.GetWString("MainFolder", "Media", L""));
    EXPECT_EQ(L"Kitchen Mac", copied.GetWString("ServerName", "Media", L""));
    EXPECT_EQ("", copied.GetStdString("DeviceMAC", "Devices/Device1", ""));  // after the damage
    EXPECT_EQ(original, ReadAll(m_appFolder + "config.cfg.damaged"));
    EXPECT_TRUE(Logged("is damaged")) << LogText();
}

TEST_F(OldVortanMigrate, OldStorageInsideTheFolderAMoveBuildsIsNeverRemoved) {
    // Settings naming a folder inside the one a killed move left, marked as
    // the move's own: removing that leftover would take the storage with it.
    auto tools = Launch();
    const std::string storage = tools->StagingFolder() + "VORTANSyncStorage";
    FillStorage(storage);
    WriteFile(tools->StagingFolder() + ".vortan-migration", "");
    WriteOldSettings(utf8_to_utf16(storage));
    const TreeSnapshot before = Snapshot(storage);

    EXPECT_FALSE(Launch()->Migrate());
    EXPECT_TRUE(Logged("Old storage path contain new storage path.")) << LogText();
    EXPECT_EQ(before, Snapshot(storage));
    EXPECT_FALSE(Exists(m_appFolder));
}

TEST_F(OldVortanMigrate, NotEnoughSpaceRefusesBeforeCopying) {
    const std::string storage = CustomStorage();
    FillStorage(storage);
    WriteOldSettings(utf8_to_utf16(storage));
    // A sparse file whose size is more than the disk has free: it takes no
    // room itself, but a copy would need all of it.
    struct statvfs info;
    ASSERT_EQ(0, ::statvfs(m_root.c_str(), &info));
    const off_t size = static_cast<off_t>(info.f_bavail * info.f_frsize + (1ull << 30));
    const std::string huge = storage + "/Tablet/Video/huge.mov";
    WriteFile(huge, "");
    if (::truncate(huge.c_str(), size) != 0) {
        GTEST_SKIP() << "this file system takes no file of " << size << " bytes";
    }
    const TreeSnapshot before = Snapshot(storage);

    EXPECT_FALSE(Launch()->Migrate());
    EXPECT_TRUE(Logged("You haven't enough free space for migrate storage.")) << LogText();
    EXPECT_FALSE(Exists(m_appFolder));
    EXPECT_EQ(before.size(), Snapshot(storage).size());
}

TEST_F(OldVortanMigrate, CopyFailingHalfWayRemovesWhatItMade) {
    // Without an application folder, and with one that holds a file of its
    // own (which must stay; nothing is copied into it then).
    for (const bool folderBefore : {false, true}) {
        SCOPED_TRACE(folderBefore ? "application folder there" : "no application folder");
        TearDown();
        SetUp();
        const std::string storage = CustomStorage();
        FillStorage(storage);
        WriteOldSettings(utf8_to_utf16(storage));
        if (folderBefore) {
            WriteFile(m_appFolder + "notes.txt", "mine");
        }
        const TreeSnapshot before = Snapshot(storage);
        const TreeSnapshot appBefore = Snapshot(m_appFolder);
        const std::string settingsBefore = ReadAll(m_paths.settingsFile);

        // The small files copy, the video does not.
        const bool migrated = MigrateWithFilesUpTo(100000);

        EXPECT_FALSE(migrated);
        EXPECT_TRUE(Logged(folderBefore ? "already exist." : "wasn't copied")) << LogText();
        EXPECT_FALSE(Exists(m_tools->StagingFolder()));
        EXPECT_EQ(folderBefore, Exists(m_appFolder));
        EXPECT_EQ(appBefore, Snapshot(m_appFolder));
        EXPECT_EQ(before, Snapshot(storage));
        EXPECT_EQ(settingsBefore, ReadAll(m_paths.settingsFile));
    }
}

TEST_F(OldVortanMigrate, ASettingsCopyThatFailsSaysWhyInTheSystemLog) {
    const std::string storage = CustomStorage();
    WriteFile(storage + "/Phone/Photo/a.jpg", "small");
    WriteOldSettings(utf8_to_utf16(storage));
    {
        CVRSettingsStore store(m_paths.settingsFile);
        ASSERT_TRUE(store.LoadConfiguration());
        ASSERT_TRUE(store.SetStdString("Comment", "Media", std::string(200000, 'c')));
    }
    const std::string settingsBefore = ReadAll(m_paths.settingsFile);
    const TreeSnapshot before = Snapshot(storage);

    EXPECT_FALSE(MigrateWithFilesUpTo(100000));
    // The reason is in the line itself: a log inside the half-made folder
    // would go with it.
    EXPECT_TRUE(Logged("Config " + m_paths.settingsFile + " wasn't copied to " + m_appFolder +
                       "config.cfg.write failed for \""))
        << LogText();
    EXPECT_TRUE(Logged(": File too large")) << LogText();
    EXPECT_FALSE(Exists(m_appFolder));
    EXPECT_FALSE(Exists(m_tools->StagingFolder()));
    EXPECT_EQ(before, Snapshot(storage));
    EXPECT_EQ(settingsBefore, ReadAll(m_paths.settingsFile));
}

TEST_F(OldVortanMigrate, ExistingNewStorageIsNeverMergedInto) {
    const std::string storage = CustomStorage();
    FillStorage(storage);
    WriteOldSettings(utf8_to_utf16(storage));
    WriteFile(NewStorage() + "/Phone/Photo/mine.jpg", "already here");
    const TreeSnapshot before = Snapshot(storage);

    EXPECT_FALSE(Launch()->Migrate());
    EXPECT_TRUE(Logged("already exist.")) << LogText();
    // The folder was there before: it stays, with exactly what it held.
    EXPECT_EQ("already here", ReadAll(NewStorage() + "/Phone/Photo/mine.jpg"));
    EXPECT_EQ(1u, Snapshot(NewStorage() + "/Phone/Photo").size());
    EXPECT_EQ(before, Snapshot(storage));
}

}  // namespace
}  // namespace old_vortan_test
