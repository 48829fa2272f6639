// The storage manager's own state on real folders: relocation with each of
// its outcomes (and the same folder spelled several ways), device folders at
// authorisation, renaming and unlinking a device's folder, and the start-up
// check with its first-run marker, storage-lost report and removal of
// abandoned "_tmp" files.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "support/LoopbackSockets.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"

using surveyor_test::Mode;
using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

// A storage folder "Store" with one device's files, in a scratch folder; the
// storage manager and the settings point at it for the test.
class FileSurveyorTest : public surveyor_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        m_store = m_root / "Store";
        WriteFile(m_store / "Anna" / "Photo" / "IMG_1.JPG", "photo bytes");
        WriteFile(m_store / "Anna" / "Sync Folder" / "n" / ".hidden", "h");
        WriteFile(m_store / "Anna" / "Video" / "v.MOV_tmp", "partial");
        fs::last_write_time(m_store / "Anna" / "Photo" / "IMG_1.JPG", 1600000000);
        UseStorage(m_store.string());
    }
    void TearDown() override {
        CFileSurveyor::SetStorageLostCallback(nullptr);
        CFileSurveyor::Instance()->SetMainFolder(m_root / "Store");
        ScratchTest::TearDown();
    }

    static void UseStorage(const std::string& folder) {
        CFileSurveyor::Instance()->SetMainFolder(folder);
        ASSERT_EQ(result::kOk, CSettingsManager::SaveMainFolderPath(utf8_to_utf16(folder)));
    }

    static std::string StoredPath() { return utf16_to_utf8(CSettingsManager::RetrieveMainFolderPath()); }

    fs::path m_store;
};

struct RelocationCase {
    const char* name;
    // The storage folder as the manager holds it, relative to the scratch
    // folder (empty: "Store").
    const char* storageSpelling;
    // Prepares the target and returns its text.
    std::function<std::string(const fs::path& root)> target;
    int code;
};

TEST_F(FileSurveyorTest, RelocationOutcomes) {
    const auto at = [](const char* relative) {
        return [relative](const fs::path& root) { return (root / relative).string(); };
    };
    const RelocationCase kCases[] = {
        {"same text", "", at("Store"), result::kOk},
        {"same folder with a trailing /", "", at("Store/"), result::kOk},
        {"same folder through ..", "", at("Other/../Store"), result::kOk},
        {"same folder through a link",
         "",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "Store", root / "Alias");
             return (root / "Alias").string();
         },
         result::kOk},
        {"storage written with / relocated to itself", "Store/", at("Store"), result::kOk},
        {"inside the storage", "", at("Store/Sub"), result::kRelocateInsideStorage},
        {"deep inside the storage", "", at("Store/a/b/c"), result::kRelocateInsideStorage},
        {"inside, storage written with /", "Store/", at("Store/Sub"),
         result::kRelocateInsideStorage},
        {"inside through ..", "", at("Other/../Store/Sub"), result::kRelocateInsideStorage},
        {"inside through a link",
         "",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "Store", root / "Alias");
             return (root / "Alias" / "Sub").string();
         },
         result::kRelocateInsideStorage},
        {"non-empty folder",
         "",
         [](const fs::path& root) {
             WriteFile(root / "Full" / "x", "x");
             return (root / "Full").string();
         },
         result::kFolderNotEmpty},
        {"the scratch folder holding the storage", "", at(""), result::kFolderNotEmpty},
        {"a file at the target",
         "",
         [](const fs::path& root) {
             WriteFile(root / "AFile", "f");
             return (root / "AFile").string();
         },
         result::kChangePathFailed},
        {"empty text", "", [](const fs::path&) { return std::string(); }, result::kChangePathFailed},
        {"relative text", "", [](const fs::path&) { return std::string("Relative/Store"); },
         result::kChangePathFailed},
    };
    for (const RelocationCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string held = (m_root / (*c.storageSpelling ? c.storageSpelling : "Store")).string();
        UseStorage(held);
        const std::string target = c.target(m_root);
        const bool targetExisted = !target.empty() && fs::exists(target);

        EXPECT_EQ(c.code, CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target)));
        // None of these cases moves anything: the storage, its files and the
        // settings are as before, and no target folder was left behind.
        EXPECT_EQ(held, CFileSurveyor::Instance()->GetMainFolder().string());
        EXPECT_EQ(held, StoredPath());
        EXPECT_EQ("photo bytes", ReadFile(m_store / "Anna" / "Photo" / "IMG_1.JPG"));
        if (!targetExisted && !target.empty()) {
            EXPECT_FALSE(fs::exists(fs::path(target)));
        }
    }
    EXPECT_FALSE(fs::exists("Relative"));
}

TEST_F(FileSurveyorTest, RelocationMovesEverythingAndForgetsTheOldFolder) {
    struct Case {
        const char* name;
        bool targetExistsEmpty;
        const char* suffix;
    };
    const Case kCases[] = {
        {"new sibling folder", false, ""},
        {"existing empty folder", true, ""},
        {"new folder written with /", false, "/"},
        {"new folder several levels down", false, "/deeper/still"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const fs::path target = m_root / "Other";
        if (c.targetExistsEmpty) {
            fs::create_directories(target);
        }
        const std::string text = target.string() + c.suffix;

        ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(text)));
        EXPECT_EQ(text, CFileSurveyor::Instance()->GetMainFolder().string());
        EXPECT_EQ(text, StoredPath());
        EXPECT_FALSE(fs::exists(m_store));
        const fs::path moved(text);
        EXPECT_EQ("photo bytes", ReadFile(moved / "Anna" / "Photo" / "IMG_1.JPG"));
        EXPECT_EQ("h", ReadFile(moved / "Anna" / "Sync Folder" / "n" / ".hidden"));
        EXPECT_EQ("partial", ReadFile(moved / "Anna" / "Video" / "v.MOV_tmp"));
        EXPECT_EQ(1600000000, fs::last_write_time(moved / "Anna" / "Photo" / "IMG_1.JPG"));
        EXPECT_EQ(0644u, Mode(moved / "Anna" / "Photo" / "IMG_1.JPG"));
    }
}

TEST_F(FileSurveyorTest, RelocationOfAMissingStorageFailsAndRemovesTheTarget) {
    fs::remove_all(m_store);
    const fs::path target = m_root / "Other";
    EXPECT_EQ(result::kRelocateNoSpace,
              CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string())));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(m_store, CFileSurveyor::Instance()->GetMainFolder());
    EXPECT_EQ(m_store.string(), StoredPath());
}

TEST_F(FileSurveyorTest, RelocationCopiesOnlyWhatIsReallyInTheStorage) {
    // A loop back up the tree, and links to a folder and a file outside.
    fs::create_directory_symlink(m_store / "Anna", m_store / "Anna" / "Custom");
    WriteFile(m_root / "Outside" / "secret.txt", "secret");
    fs::create_directory_symlink(m_root / "Outside", m_store / "Anna" / "Linked");
    fs::create_symlink(m_root / "Outside" / "secret.txt", m_store / "Anna" / "Photo" / "s.JPG");
    const fs::path target = m_root / "Other";
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string())));
    EXPECT_EQ("photo bytes", ReadFile(target / "Anna" / "Photo" / "IMG_1.JPG"));
    for (const char* left : {"Anna/Custom", "Anna/Linked", "Anna/Photo/s.JPG"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target / left))) << left;
    }
    EXPECT_EQ("secret", ReadFile(m_root / "Outside" / "secret.txt"));
}

TEST_F(FileSurveyorTest, DeviceFoldersAtAuthorisation) {
    struct Case {
        std::wstring name;
        int code;
    };
    const Case kCases[] = {
        {L"Bob", result::kOk},
        {L"Anna", result::kOk},  // already there
        {L"\u00c9mile's phone", result::kOk},
        {L"..", result::kFilesystemError},
        {L".", result::kFilesystemError},
        {L"", result::kFilesystemError},
        {L"a/b", result::kFilesystemError},
        {L"../Escaped", result::kFilesystemError},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16_to_utf8(c.name));
        EXPECT_EQ(c.code, CFileSurveyor::Instance()->CheckDeviceStorage(c.name));
        if (c.code == result::kOk) {
            const fs::path device = m_store / utf16_to_utf8(c.name);
            EXPECT_TRUE(fs::is_directory(device / "Sync Folder"));
        }
    }
    EXPECT_FALSE(fs::exists(m_root / "Escaped"));
    EXPECT_FALSE(fs::exists(m_store / "a"));
    EXPECT_FALSE(fs::exists(m_root / "Sync Folder"));
    EXPECT_FALSE(fs::exists(m_store / "Sync Folder"));
    EXPECT_EQ("photo bytes", ReadFile(m_store / "Anna" / "Photo" / "IMG_1.JPG"));
}

TEST_F(FileSurveyorTest, DeviceStorageWithAMissingStorageFolderCreatesNothing) {
    fs::remove_all(m_store);
    EXPECT_EQ(result::kStorageNotFound, CFileSurveyor::Instance()->CheckDeviceStorage(L"Anna"));
    EXPECT_FALSE(fs::exists(m_store));
    EXPECT_FALSE(CFileSurveyor::Instance()->MainFolderExists());
    EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->RecreateMainFolder());
    EXPECT_TRUE(CFileSurveyor::Instance()->MainFolderExists());
    EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->CheckDeviceStorage(L"Anna"));
}

TEST_F(FileSurveyorTest, UnlinkDeviceDeletesOrMovesAside) {
    struct Case {
        const char* name;
        std::wstring device;
        bool deleteFiles;
        std::vector<const char*> before;  // extra device folders
        int code;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const Case kCases[] = {
        {"moved aside", L"Anna", false, {}, result::kOk, {"Anna (unlinked)"}, {"Anna"}},
        {"moved aside past an earlier one",
         L"Anna",
         false,
         {"Anna (unlinked)"},
         result::kOk,
         {"Anna (unlinked)", "Anna (unlinked) - Copy"},
         {"Anna"}},
        {"moved aside past two earlier ones",
         L"Anna",
         false,
         {"Anna (unlinked)", "Anna (unlinked) - Copy"},
         result::kOk,
         {"Anna (unlinked) - Copy - Copy"},
         {"Anna"}},
        {"deleted", L"Anna", true, {}, result::kOk, {}, {"Anna", "Anna (unlinked)"}},
        {"no folder, kept", L"Nobody", false, {}, result::kOk, {"Anna"}, {"Nobody (unlinked)"}},
        {"no folder, deleted", L"Nobody", true, {}, result::kOk, {"Anna"}, {}},
        {"name .. deletes nothing", L"..", true, {}, result::kOk, {"Anna"}, {}},
        {"empty name deletes nothing", L"", true, {}, result::kOk, {"Anna"}, {}},
        {"name with / deletes nothing", L"Anna/Photo", true, {}, result::kOk, {"Anna/Photo"}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const char* folder : c.before) {
            WriteFile(m_store / folder / "marker", folder);
        }
        const CSyncDevice device(c.device, "00:11:22:33:44:55");
        EXPECT_EQ(c.code, CFileSurveyor::Instance()->UnlinkDevice(device, c.deleteFiles));
        EXPECT_TRUE(fs::is_directory(m_store));
        for (const char* folder : c.present) {
            EXPECT_TRUE(fs::is_directory(m_store / folder)) << folder;
        }
        for (const char* folder : c.absent) {
            EXPECT_FALSE(fs::exists(m_store / folder)) << folder;
        }
        for (const char* folder : c.before) {
            EXPECT_EQ(folder, ReadFile(m_store / folder / "marker"));  // earlier ones untouched
        }
    }
}

TEST_F(FileSurveyorTest, RenameDeviceMovesTheFolderOnly) {
    struct Case {
        const char* name;
        std::wstring from;
        std::wstring to;
        bool ok;
        const char* present;
    };
    const Case kCases[] = {
        {"ordinary rename", L"Anna", L"Anna 2", true, "Anna 2/Photo/IMG_1.JPG"},
        {"no folder under the old name", L"Nobody", L"Bob", true, "Anna/Photo/IMG_1.JPG"},
        {"target name taken", L"Anna", L"Taken", false, "Anna/Photo/IMG_1.JPG"},
        {"empty folder of the target name", L"Anna", L"Empty", true, "Empty/Photo/IMG_1.JPG"},
        {"link to an empty folder", L"Anna", L"Link", false, "Anna/Photo/IMG_1.JPG"},
        {"file of the target name", L"Anna", L"File", false, "Anna/Photo/IMG_1.JPG"},
        {"target name unsafe", L"Anna", L"../Out", false, "Anna/Photo/IMG_1.JPG"},
        {"old name unsafe", L"..", L"Bob", true, "Anna/Photo/IMG_1.JPG"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteFile(m_store / "Taken" / "marker", "t");
        fs::create_directories(m_store / "Empty");
        fs::create_directories(m_root / "empty elsewhere");
        fs::create_symlink(m_root / "empty elsewhere", m_store / "Link");
        WriteFile(m_store / "File", "f");
        EXPECT_EQ(c.ok, CFileSurveyor::Instance()->RenameDevice(c.from, c.to));
        EXPECT_EQ("photo bytes", ReadFile(m_store / c.present));
        EXPECT_EQ("t", ReadFile(m_store / "Taken" / "marker"));
        // What may not be replaced is still there as it was.
        EXPECT_TRUE(fs::is_symlink(m_store / "Link"));
        EXPECT_TRUE(fs::is_empty(m_root / "empty elsewhere"));
        EXPECT_EQ("f", ReadFile(m_store / "File"));
        EXPECT_FALSE(fs::exists(m_root / "Out"));
        EXPECT_FALSE(fs::exists(m_root / "Bob"));
    }
}

TEST_F(FileSurveyorTest, StartUpCheckReportsALostStorageOnce) {
    const fs::path marker = m_root / "www" / "fr.dat";
    CFileSurveyor::SetFirstRunMarkerPath(marker);
    std::vector<bool> reports;
    CFileSurveyor::SetStorageLostCallback([&reports](bool lost) { reports.push_back(lost); });

    CFileSurveyor::Instance()->Initialize();
    EXPECT_TRUE(reports.empty());  // the storage is there

    fs::remove_all(m_store);
    CFileSurveyor::Instance()->Initialize();
    EXPECT_EQ(std::vector<bool>{true}, reports);
    EXPECT_FALSE(fs::exists(m_store));  // not recreated behind the user's back
}

TEST_F(FileSurveyorTest, FirstRunConsumesTheMarkerAndCreatesTheStorage) {
    const fs::path marker = m_root / "www" / "fr.dat";
    CFileSurveyor::SetFirstRunMarkerPath(marker);
    fs::create_directories(marker.parent_path());
    WriteFile(marker, "");
    fs::remove_all(m_store);
    std::vector<bool> reports;
    CFileSurveyor::SetStorageLostCallback([&reports](bool lost) { reports.push_back(lost); });

    CFileSurveyor::Instance()->Initialize();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_directory(m_store));
    EXPECT_TRUE(reports.empty());
}

TEST_F(FileSurveyorTest, StartUpRemovesOnlyTmpFilesAbandonedForAWeek) {
    CFileSurveyor::SetFirstRunMarkerPath(m_root / "www" / "fr.dat");
    const std::time_t now = std::time(nullptr);
    const std::time_t eightDays = now - 8 * 24 * 3600;
    const std::time_t sixDays = now - 6 * 24 * 3600;
    struct Case {
        const char* file;  // below the storage folder
        std::time_t lastWrite;
        bool kept;
    };
    const Case kCases[] = {
        {"Anna/Photo/old.JPG_tmp", eightDays, false},
        {"Anna/Sync Folder/deep/er/old.txt_tmp", eightDays, false},
        {"Anna/Photo/recent.JPG_tmp", sixDays, true},
        {"Anna/Photo/old.JPG", eightDays, true},      // a stored file
        {"Anna/Photo/_tmp", eightDays, true},         // not longer than the suffix
        {"Anna/Photo/old.JPG_TMP", eightDays, true},  // case-sensitive
    };
    for (const Case& c : kCases) {
        WriteFile(m_store / c.file, "bytes");
        fs::last_write_time(m_store / c.file, c.lastWrite);
    }
    // Outside the storage, reached only through links planted inside it.
    const fs::path outside = m_root / "Outside";
    WriteFile(outside / "victim.JPG_tmp", "not ours");
    fs::last_write_time(outside / "victim.JPG_tmp", eightDays);
    fs::create_directory_symlink(outside, m_store / "Anna" / "Linked");
    fs::create_symlink(outside / "victim.JPG_tmp", m_store / "Anna" / "Photo" / "link.JPG_tmp");

    CFileSurveyor::Instance()->Initialize();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.kept, fs::exists(m_store / c.file));
    }
    EXPECT_EQ("not ours", ReadFile(outside / "victim.JPG_tmp"));
    EXPECT_TRUE(fs::is_symlink(m_store / "Anna" / "Photo" / "link.JPG_tmp"));
    EXPECT_EQ("partial", ReadFile(m_store / "Anna" / "Video" / "v.MOV_tmp"));  // fresh
    EXPECT_EQ(1u, test_support::CountLogLinesContaining("removed \"" + m_store.string() +
                                                       "/Anna/Photo/old.JPG_tmp\""));
    EXPECT_EQ(1u, test_support::CountLogLinesContaining("2 abandoned \"_tmp\" files removed"));
}

}  // namespace
