// The storage manager's own state on real folders: relocation with each of
// its outcomes (and the same folder spelled several ways), device folders at
// authorisation, renaming and unlinking a device's folder, and the start-up
// check with its first-run marker, storage-lost report and removal of
// abandoned partial uploads (never of a user's file by its "_tmp" name).

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/FdIo.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "support/FileAccessOverride.h"
#include "support/LoopbackSockets.h"
#include "support/SmallDisk.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "store/detail/CResumeDownload.h"
#include "store/detail/UploadMark.h"
#include "store/detail/UploadTmpName.h"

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
        ASSERT_TRUE(CFileSurveyor::WriteStorageMarker(m_store));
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
        // A path through ".." or a link names another folder once a folder
        // on its way moves or goes: refused whatever it leads to.
        {"inside through ..", "", at("Other/../Store/Sub"), result::kChangePathFailed},
        {"a sibling through the storage and ..", "", at("Store/../Other"),
         result::kChangePathFailed},
        {"a \".\" element", "", at("./Other"), result::kChangePathFailed},
        {"a sibling through a link",
         "",
         [](const fs::path& root) {
             fs::create_directories(root / "Real");
             fs::create_directory_symlink(root / "Real", root / "Alias");
             return (root / "Alias" / "Sub").string();
         },
         result::kChangePathFailed},
        // A parent that is not there is made only when the user confirms.
        {"a missing parent", "", at("Missing/Parent/Store"), result::kRelocateNoSpace},
        {"inside through a link",
         "",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "Store", root / "Alias");
             return (root / "Alias" / "Sub").string();
         },
         result::kChangePathFailed},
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
        // No folder is left behind on the way to the target either.
        EXPECT_FALSE(fs::exists(m_root / "Missing"));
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
        // Confirmed by the user: the missing parents are made.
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

        ASSERT_EQ(result::kOk,
                  CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(text), true));
        EXPECT_EQ(text, CFileSurveyor::Instance()->GetMainFolder().string());
        EXPECT_EQ(text, StoredPath());
        EXPECT_FALSE(fs::exists(m_store));
        const fs::path moved(text);
        EXPECT_EQ("photo bytes", ReadFile(moved / "Anna" / "Photo" / "IMG_1.JPG"));
        EXPECT_EQ("h", ReadFile(moved / "Anna" / "Sync Folder" / "n" / ".hidden"));
        EXPECT_EQ("partial", ReadFile(moved / "Anna" / "Video" / "v.MOV_tmp"));
        EXPECT_EQ(1600000000, fs::last_write_time(moved / "Anna" / "Photo" / "IMG_1.JPG"));
        EXPECT_EQ(0644u, Mode(moved / "Anna" / "Photo" / "IMG_1.JPG"));
        // The chosen folder is the storage now, and known as marked.
        EXPECT_TRUE(CFileSurveyor::HoldsStorageMarker(moved));
        EXPECT_TRUE(CFileSurveyor::Instance()->MainFolderExists());
        EXPECT_EQ(text, utf16_to_utf8(CSettingsManager::RetrieveMarkedFolderPath()));
    }
}

// Within one file system the storage folder is renamed (the files keep
// their inodes, no free space is needed); onto another it is copied and the
// old folder deleted. Either way the settings and the files end up alike.
TEST_F(FileSurveyorTest, RelocationRenamesWithinAFileSystemAndCopiesAcrossOne) {
    const auto inode = [](const fs::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto device = [](const fs::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_dev : 0;
    };
    struct Case {
        const char* name;
        fs::path target;
        bool renamed;
    };
    std::vector<Case> cases = {{"same file system", m_root / "Renamed", true}};
    // /dev/shm is a tmpfs of its own on Debian; skipped where it is not.
    const fs::path other = fs::path("/dev/shm") / m_root.filename();
    fs::create_directories(other);
    if (device(other) != device(m_root)) {
        cases.push_back({"another file system", other / "Copied", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const ino_t before = inode(m_store / "Anna" / "Photo" / "IMG_1.JPG");
        ASSERT_EQ(result::kOk,
                  CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(c.target.string())));
        EXPECT_FALSE(fs::exists(m_store));
        EXPECT_EQ(c.target, CFileSurveyor::Instance()->GetMainFolder());
        EXPECT_EQ(c.target.string(), StoredPath());
        const fs::path photo = c.target / "Anna" / "Photo" / "IMG_1.JPG";
        EXPECT_EQ("photo bytes", ReadFile(photo));
        EXPECT_EQ(1600000000, fs::last_write_time(photo));
        EXPECT_EQ(c.renamed, inode(photo) == before);
        EXPECT_TRUE(CFileSurveyor::Instance()->MainFolderExists());
    }
    fs::remove_all(other);
}

// A storage folder that is not there (missing, or a folder without the
// marker: the empty mount point of an unmounted disk, a folder put in its
// place) is no storage to move: the move fails as a failed copy does, and
// the folder at the old path stays, so a disk can be mounted there again.
TEST_F(FileSurveyorTest, RelocationOfAMissingStorageFailsAndKeepsAFolderThatWasThere) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> lose;
    };
    const Case kCases[] = {
        {"missing", [](const fs::path& store) { fs::remove_all(store); }},
        {"an empty folder without the marker",
         [](const fs::path& store) {
             fs::remove_all(store);
             fs::create_directories(store);
         }},
        {"a folder whose marker went",
         [](const fs::path& store) { fs::remove(store / CFileSurveyor::kStorageMarkerName); }},
    };
    for (const Case& c : kCases) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (existed ? ", existing empty target" : ", new target"));
            TearDown();
            SetUp();
            c.lose(m_store);
            const bool storeWasThere = fs::exists(m_store);
            const fs::path target = m_root / "Other";
            if (existed) {
                fs::create_directories(target);
            }
            EXPECT_EQ(result::kRelocateNoSpace,
                      CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string())));
            // The user is told what is wrong, not "probably no space".
            EXPECT_EQ("The storage folder " + m_store.string() +
                          " is missing (its disk not mounted, or the folder renamed or deleted), "
                          "so there is nothing to move.",
                      CFileSurveyor::Instance()->LastMoveFailure());
            // A folder the user had made before the move is never deleted by it.
            EXPECT_EQ(existed, fs::is_directory(target));
            EXPECT_TRUE(!existed || fs::is_empty(target));
            EXPECT_FALSE(CFileSurveyor::HoldsStorageMarker(target));
            EXPECT_EQ(storeWasThere, fs::is_directory(m_store));
            EXPECT_EQ(m_store, CFileSurveyor::Instance()->GetMainFolder());
            EXPECT_EQ(m_store.string(), StoredPath());
        }
    }
}

// A move to a disk with too little room says how much is needed and how
// much is free, and a later success forgets it.
TEST_F(FileSurveyorTest, ARelocationWithoutRoomSaysWhatItNeedsAndWhatIsFree) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    WriteFile(m_store / "Anna" / "Video" / "clip.MOV", std::string(3 * 1000 * 1000, 'v'));
    const fs::path small = m_root / "small disk";
    fs::create_directories(small);
    test_support::CSmallDisk disk(small.string(), "1m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "tmpfs could not be mounted: " << std::strerror(disk.Error());
    }
    EXPECT_EQ(result::kRelocateNoSpace, CFileSurveyor::Instance()->SetMainFolderPath(
                                            utf8_to_utf16((small / "Storage").string())));
    const std::string said = CFileSurveyor::Instance()->LastMoveFailure();
    EXPECT_EQ(0u, said.find("Not enough free space there: the storage needs 3.0 MB (300")) << said;
    EXPECT_NE(std::string::npos, said.find(" bytes), and 1.0 MB (10")) << said;
    EXPECT_NE(std::string::npos, said.find(" bytes) are free.")) << said;
    EXPECT_EQ(m_store, CFileSurveyor::Instance()->GetMainFolder());

    EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->SetMainFolderPath(
                               utf8_to_utf16((m_root / "Roomy").string())));
    EXPECT_EQ("", CFileSurveyor::Instance()->LastMoveFailure());
}

// Whichever route a folder comes by (the web site, the preferences window,
// an administration client), a control character in it is refused before
// the file system sees the text: with a line break the field would show
// one folder and the move go to another; a NUL would cut the path short at
// an existing folder.
TEST_F(FileSurveyorTest, RelocationRefusesControlCharactersBeforeTouchingAnything) {
    const fs::path existing = m_root / "Empty";
    const std::string kTexts[] = {
        (m_root / "New\nLine").string(),
        existing.string() + std::string(1, '\0') + "rest",
        existing.string() + "\r",
        (m_root / "Tab\there").string(),
        (m_root / "Escape\x1b").string(),
        (m_root / "Delete\x7f").string(),
        existing.string() + "\x1f",
    };
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text);
        fs::create_directories(existing);
        const std::wstring wide = utf8_to_utf16(text);
        ASSERT_EQ(text.size(), wide.size());  // the control character is in the request
        EXPECT_FALSE(CFileSurveyor::Instance()->IsMainFolder(wide));
        EXPECT_EQ(result::kChangePathFailed, CFileSurveyor::Instance()->SetMainFolderPath(wide));
        EXPECT_EQ(m_store, CFileSurveyor::Instance()->GetMainFolder());
        EXPECT_EQ(m_store.string(), StoredPath());
        EXPECT_TRUE(fs::is_directory(existing));
        EXPECT_TRUE(fs::is_empty(existing));
        // Nothing but the storage, the empty folder and what the test set up.
        std::set<std::string> top;
        for (fs::directory_iterator it(m_root), end; it != end; ++it) {
            top.insert(it->path().filename().string());
        }
        EXPECT_EQ((std::set<std::string>{"Empty", "Store"}), top);
    }
}

TEST_F(FileSurveyorTest, RelocationCarriesLinksAsLinksAndNeverFollowsThem) {
    // A loop back up the tree, and links to a folder and a file outside.
    fs::create_directory_symlink(m_store / "Anna", m_store / "Anna" / "Custom");
    WriteFile(m_root / "Outside" / "secret.txt", "secret");
    fs::create_directory_symlink(m_root / "Outside", m_store / "Anna" / "Linked");
    fs::create_symlink(m_root / "Outside" / "secret.txt", m_store / "Anna" / "Photo" / "s.JPG");
    fs::create_symlink("../Photo/IMG_1.JPG", m_store / "Anna" / "Video" / "relative.JPG");
    const fs::path target = m_root / "Other";
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string())));
    EXPECT_EQ("photo bytes", ReadFile(target / "Anna" / "Photo" / "IMG_1.JPG"));
    const std::pair<const char*, fs::path> kLinks[] = {
        {"Anna/Custom", m_store / "Anna"},
        {"Anna/Linked", m_root / "Outside"},
        {"Anna/Photo/s.JPG", m_root / "Outside" / "secret.txt"},
        {"Anna/Video/relative.JPG", "../Photo/IMG_1.JPG"},
    };
    for (const auto& link : kLinks) {
        SCOPED_TRACE(link.first);
        ASSERT_TRUE(fs::is_symlink(target / link.first));
        EXPECT_EQ(link.second, fs::read_symlink(target / link.first));  // the same text
    }
    // Nothing was read through them: the only files are the storage's own.
    std::set<std::string> files;
    for (fs::recursive_directory_iterator it(target), end; it != end; ++it) {
        if (fs::is_regular_file(it->symlink_status())) {
            files.insert(it->path().lexically_relative(target).string());
        }
    }
    EXPECT_EQ((std::set<std::string>{CFileSurveyor::kStorageMarkerName, "Anna/Photo/IMG_1.JPG",
                                     "Anna/Sync Folder/n/.hidden", "Anna/Video/v.MOV_tmp"}),
              files);
    EXPECT_EQ("secret", ReadFile(m_root / "Outside" / "secret.txt"));
}

TEST_F(FileSurveyorTest, RelocationCarriesAFileSeventyFoldersDeep) {
    // A device may send a Custom path this deep.
    fs::path deep = m_store / "Anna" / "Custom";
    for (int level = 0; level < 70; ++level) {
        deep /= "d" + std::to_string(level);
    }
    WriteFile(deep / "deep.txt", "deep bytes");
    const fs::path target = m_root / "Other";
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string())));
    EXPECT_EQ("deep bytes", ReadFile(target / (deep / "deep.txt").lexically_relative(m_store)));
    EXPECT_FALSE(fs::exists(m_store));
}

TEST_F(FileSurveyorTest, RelocationKeepsTheOldStorageWhenAnEntryCannotBeCarried) {
    struct Case {
        const char* name;
        // Puts below the storage folder what the copy cannot carry; returns
        // its path there.
        std::function<fs::path(const fs::path& store)> arrange;
    };
    const Case kCases[] = {
        {"a file that cannot be read",
         [](const fs::path& store) {
             const fs::path file = store / "Anna" / "Custom" / "locked.txt";
             WriteFile(file, "locked bytes");
             fs::permissions(file, fs::perms::no_perms);
             return file;
         }},
        {"a folder that cannot be listed",
         [](const fs::path& store) {
             const fs::path folder = store / "Anna" / "Custom" / "locked";
             WriteFile(folder / "inside.txt", "inside bytes");
             fs::permissions(folder, fs::perms::no_perms);
             return folder;
         }},
        {"a named pipe",
         [](const fs::path& store) {
             const fs::path pipe = store / "Anna" / "Custom" / "pipe";
             fs::create_directories(pipe.parent_path());
             EXPECT_EQ(0, ::mkfifo(pipe.c_str(), 0644));
             return pipe;
         }},
    };
    // Only a copy can fail to carry an entry: within one file system the
    // folder is renamed with everything in it. /dev/shm is a tmpfs of its
    // own on Debian.
    const fs::path otherDisk = fs::path("/dev/shm") / m_root.filename();
    fs::create_directories(otherDisk);
    struct stat here {}, there {};
    if (::stat(m_root.c_str(), &here) != 0 || ::stat(otherDisk.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(otherDisk);
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const fs::path left = c.arrange(m_store);
        const fs::path target = otherDisk / "Other";
        int code = 0;
        {
            // As root, too, the entry must be as unreadable as it is to
            // the server of an ordinary user.
            test_support::CWithoutFileAccessOverride unprivileged;
            ASSERT_TRUE(unprivileged.InEffect());
            code = CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string()));
        }
        EXPECT_EQ(result::kRelocateNoSpace, code);
        // The old storage is whole and still in use; the half copy is gone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(left)));
        EXPECT_EQ("photo bytes", ReadFile(m_store / "Anna" / "Photo" / "IMG_1.JPG"));
        EXPECT_EQ(m_store, CFileSurveyor::Instance()->GetMainFolder());
        EXPECT_EQ(m_store.string(), StoredPath());
        EXPECT_FALSE(fs::exists(target));
        boost::system::error_code ignored;
        fs::permissions(left, fs::perms::owner_all, ignored);
    }
    fs::remove_all(otherDisk);
}

// The settings that would name the copy cannot be written: the old
// storage stays whole, in use and named by the settings; the copy goes, or
// is emptied when its folder was there before.
TEST_F(FileSurveyorTest, RelocationWhoseSettingsCannotBeWrittenKeepsTheOldStorage) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing empty target" : "new target");
        TearDown();
        SetUp();
        const fs::path target = m_root / "Other";
        if (existed) {
            fs::create_directories(target);
        }
        const fs::path settingsFolder =
            fs::path(GenerateLocalFileFullName("config.cfg")).parent_path();
        const fs::perms before = fs::status(settingsFolder).permissions();
        int code = 0;
        {
            test_support::CWithoutFileAccessOverride unprivileged;
            ASSERT_TRUE(unprivileged.InEffect());
            fs::permissions(settingsFolder, fs::perms::owner_read | fs::perms::owner_exe);
            code = CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string()));
            fs::permissions(settingsFolder, before);
        }
        EXPECT_EQ(result::kSettingsNotSaved, code);
        EXPECT_EQ("photo bytes", ReadFile(m_store / "Anna" / "Photo" / "IMG_1.JPG"));
        EXPECT_TRUE(CFileSurveyor::HoldsStorageMarker(m_store));
        EXPECT_EQ(m_store, CFileSurveyor::Instance()->GetMainFolder());
        EXPECT_EQ(m_store.string(), StoredPath());
        EXPECT_EQ(existed, fs::exists(target));
        EXPECT_TRUE(!existed || fs::is_empty(target));
    }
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
    // Gone, or an empty folder in its place, as an unmounted disk leaves
    // its mount point: neither is the storage, and nothing is made there.
    for (const bool emptyInItsPlace : {false, true}) {
        SCOPED_TRACE(emptyInItsPlace ? "empty folder in its place" : "missing");
        fs::remove_all(m_store);
        if (emptyInItsPlace) {
            fs::create_directories(m_store);
        }
        EXPECT_FALSE(CFileSurveyor::Instance()->MainFolderExists());
        EXPECT_EQ(result::kStorageNotFound, CFileSurveyor::Instance()->CheckDeviceStorage(L"Anna"));
        EXPECT_EQ(emptyInItsPlace, fs::exists(m_store));
        EXPECT_TRUE(!emptyInItsPlace || fs::is_empty(m_store));
        // "Make it again": the user has chosen this folder.
        EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->RecreateMainFolder());
        EXPECT_TRUE(CFileSurveyor::Instance()->MainFolderExists());
        EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->CheckDeviceStorage(L"Anna"));
    }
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

// The start-up check knows the storage by its marker. A folder without one
// is taken for the storage only at its first start (the settings never knew
// it as marked) and only when it holds something: an unmounted disk leaves
// an empty mount point, and the one an older version wrote device folders
// into is known from the settings.
TEST_F(FileSurveyorTest, StartUpJudgesTheStorageFolderByItsMarker) {
    CFileSurveyor::SetFirstRunMarkerPath(m_root / "www" / "fr.dat");
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> arrange;
        bool knownAsMarked;  // the settings name the folder as marked before
        bool lost;
        std::set<std::string> entries;  // in the storage folder afterwards
    };
    const std::string marker = CFileSurveyor::kStorageMarkerName;
    const Case kCases[] = {
        {"marked", [](const fs::path&) {}, true, false, {marker, "Anna"}},
        {"marked, not known as such yet", [](const fs::path&) {}, false, false, {marker, "Anna"}},
        {"missing", [](const fs::path& store) { fs::remove_all(store); }, true, true, {}},
        {"missing, never known", [](const fs::path& store) { fs::remove_all(store); }, false,
         true, {}},
        {"a file in its place",
         [](const fs::path& store) {
             fs::remove_all(store);
             WriteFile(store, "file");
         },
         false, true, {}},
        {"empty, as an unmounted disk's mount point",
         [](const fs::path& store) {
             fs::remove_all(store);
             fs::create_directories(store);
         },
         false, true, {}},
        {"not empty, at its first start",
         [&marker](const fs::path& store) { fs::remove(store / marker); }, false, false,
         {marker, "Anna"}},
        {"not empty, its marker gone",
         [&marker](const fs::path& store) { fs::remove(store / marker); }, true, true, {"Anna"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(result::kOk, CSettingsManager::SaveMarkedFolderPath(
                                   c.knownAsMarked ? utf8_to_utf16(m_store.string()) : L""));
        c.arrange(m_store);
        std::vector<bool> reports;
        CFileSurveyor::SetStorageLostCallback([&reports](bool lost) { reports.push_back(lost); });

        CFileSurveyor::Instance()->Initialize();
        EXPECT_EQ(c.lost ? std::vector<bool>{true} : std::vector<bool>{}, reports);
        EXPECT_EQ(!c.lost, CFileSurveyor::Instance()->MainFolderExists());
        std::set<std::string> entries;
        if (fs::is_directory(m_store)) {
            for (fs::directory_iterator it(m_store), end; it != end; ++it) {
                entries.insert(it->path().filename().string());
            }
        }
        // A lost storage is not made again, nor marked, behind the user's back.
        EXPECT_EQ(c.entries, entries);
        EXPECT_EQ(c.lost && !c.knownAsMarked ? "" : m_store.string(),
                  utf16_to_utf8(CSettingsManager::RetrieveMarkedFolderPath()));
    }
}

// The first run (the installation's marker file, or a new application
// folder as the bridge tells it) makes the storage folder with its marker,
// also over an empty folder in its place; it is consumed by the first start.
TEST_F(FileSurveyorTest, FirstRunCreatesTheStorageWithItsMarker) {
    const fs::path marker = m_root / "www" / "fr.dat";
    CFileSurveyor::SetFirstRunMarkerPath(marker);
    for (const bool byMarkerFile : {true, false}) {
        for (const bool emptyInItsPlace : {false, true}) {
            SCOPED_TRACE(std::string(byMarkerFile ? "marker file" : "new application folder") +
                         (emptyInItsPlace ? ", empty folder in its place" : ""));
            fs::remove_all(m_store);
            if (emptyInItsPlace) {
                fs::create_directories(m_store);
            }
            if (byMarkerFile) {
                WriteFile(marker, "");
            } else {
                CFileSurveyor::SetFirstRun();
            }
            std::vector<bool> reports;
            CFileSurveyor::SetStorageLostCallback(
                [&reports](bool lost) { reports.push_back(lost); });

            CFileSurveyor::Instance()->Initialize();
            EXPECT_FALSE(fs::exists(marker));
            EXPECT_TRUE(CFileSurveyor::HoldsStorageMarker(m_store));
            EXPECT_TRUE(CFileSurveyor::Instance()->MainFolderExists());
            EXPECT_TRUE(reports.empty());

            // Only once: a later start without its marker finds it lost.
            fs::remove(m_store / CFileSurveyor::kStorageMarkerName);
            CFileSurveyor::Instance()->Initialize();
            EXPECT_EQ(std::vector<bool>{true}, reports);
        }
    }
}

// A partial upload as the reception leaves it: the temporary file of
// `target` (below the storage folder) made by the store and holding `bytes`.
// Its path below `store`.
fs::path MakePartialUpload(const fs::path& store, const fs::path& target, const std::string& bytes) {
    fs::create_directories((store / target).parent_path());
    const utils::CUniqueFd folder(
        ::open((store / target).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(folder.IsValid());
    utils::CUniqueFd tmp;
    CMediaFile file;
    file.lastReceivedByte = 0;
    CResumeDownload::ProceedStartFileReceive(folder.Get(), target.filename().string(), file, tmp);
    EXPECT_TRUE(tmp.IsValid());
    EXPECT_TRUE(WriteFull(tmp.Get(), bytes.data(), bytes.size()));
    return CResumeDownload::GetTmpPath(target);
}

// A partial upload as earlier versions left it: "<target>_tmp", marked.
fs::path MakeEarlierPartialUpload(const fs::path& store, const fs::path& target) {
    fs::path tmp = target;
    tmp += "_tmp";
    WriteFile(store / tmp, "bytes");
    const utils::CUniqueFd fd(::open((store / tmp).c_str(), O_RDONLY | O_CLOEXEC));
    (void)storage::MarkUploadTmp(fd.Get(), tmp.filename().string());
    return tmp;
}

TEST_F(FileSurveyorTest, StartUpRemovesOnlyTheServersOwnUploadsAbandonedForAWeek) {
    CFileSurveyor::SetFirstRunMarkerPath(m_root / "www" / "fr.dat");
    const std::time_t now = std::time(nullptr);
    const std::time_t eightDays = now - 8 * 24 * 3600;
    const std::time_t sixDays = now - 6 * 24 * 3600;
    // Whether this file system holds the mark at all; where it cannot, no
    // "_tmp" of an earlier version is ever removed (the hidden temporary
    // files of this one are known by their names).
    WriteFile(m_root / "probe", "p");
    const utils::CUniqueFd probe(::open((m_root / "probe").c_str(), O_RDONLY | O_CLOEXEC));
    const bool marksHeld = storage::MarkUploadTmp(probe.Get(), "probe");

    enum Kind { kUpload, kEarlierUpload, kUsersFile };
    struct Case {
        const char* file;  // below the storage folder; an upload's target
        Kind kind;
        std::time_t lastWrite;
        bool removed;
    };
    const Case kCases[] = {
        {"Anna/Photo/old.JPG", kUpload, eightDays, true},
        {"Anna/Sync Folder/deep/er/old.txt", kUpload, eightDays, true},
        {"Anna/Photo/recent.JPG", kUpload, sixDays, false},
        {"Anna/Photo/before.JPG", kEarlierUpload, eightDays, marksHeld},
        {"Anna/Photo/before-recent.JPG", kEarlierUpload, sixDays, false},
        // The user's own files of such names, and partial uploads from
        // before the mark, whatever their age.
        {"Anna/Custom/drafts/draft_tmp", kUsersFile, eightDays, false},
        {"Anna/Sync Folder/notes.txt_tmp", kUsersFile, eightDays, false},
        {"Anna/Photo/IMG_9.JPG_tmp", kUsersFile, eightDays, false},
        {"Anna/Photo/old.JPG_tmp", kUsersFile, eightDays, false},
        {"Anna/Photo/old.JPG", kUsersFile, eightDays, false},      // a stored file
        {"Anna/Photo/_tmp", kUsersFile, eightDays, false},         // not longer than the suffix
        {"Anna/Photo/old.JPG_TMP", kUsersFile, eightDays, false},  // case-sensitive
    };
    std::vector<fs::path> made;
    for (const Case& c : kCases) {
        fs::path file = c.file;
        if (c.kind == kUpload) {
            file = MakePartialUpload(m_store, c.file, "bytes");
        } else if (c.kind == kEarlierUpload) {
            file = MakeEarlierPartialUpload(m_store, c.file);
        } else {
            WriteFile(m_store / c.file, "bytes");
        }
        fs::last_write_time(m_store / file, c.lastWrite);
        made.push_back(file);
    }
    // A finished upload keeps its mark under its final name; renamed by
    // the user to a "_tmp" name it is still not a partial upload.
    const fs::path placed = MakePartialUpload(m_store, "Anna/Custom/IMG_5.JPG", "placed");
    fs::rename(m_store / placed, m_store / "Anna/Custom/renamed_tmp");
    fs::last_write_time(m_store / "Anna/Custom/renamed_tmp", eightDays);
    // Outside the storage, reached only through links planted inside it.
    const fs::path outside = m_root / "Outside";
    const fs::path victim = m_root / MakePartialUpload(m_root, "Outside/victim.JPG", "not ours");
    fs::last_write_time(victim, eightDays);
    fs::create_directory_symlink(outside, m_store / "Anna" / "Linked");
    const fs::path link = m_store / "Anna" / "Photo" / storage::UploadTmpName("link.JPG");
    fs::create_symlink(victim, link);

    CFileSurveyor::Instance()->Initialize();
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].string());
        EXPECT_EQ(!kCases[i].removed, fs::exists(m_store / made[i]));
    }
    EXPECT_EQ("placed", ReadFile(m_store / "Anna/Custom/renamed_tmp"));
    EXPECT_EQ("not ours", ReadFile(victim));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("partial", ReadFile(m_store / "Anna" / "Video" / "v.MOV_tmp"));  // fresh
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(
                      "removed \"" + (m_store / made[0]).string() + "\""));
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(
                      std::string(marksHeld ? "3" : "2") + " abandoned \"_tmp\" files removed"));
    const std::string kept = marksHeld ? "5" : "6";
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(
                      kept + " old \"_tmp\" files kept: not marked as partial uploads"));
}

TEST_F(FileSurveyorTest, RelocatedPartialUploadsStayKnownAsTheServersOwn) {
    CFileSurveyor::SetFirstRunMarkerPath(m_root / "www" / "fr.dat");
    const std::time_t eightDays = std::time(nullptr) - 8 * 24 * 3600;
    const fs::path partial = MakePartialUpload(m_store, "Anna/Photo/moved.JPG", "bytes");
    const fs::path earlier = MakeEarlierPartialUpload(m_store, "Anna/Photo/before.JPG");
    WriteFile(m_store / "Anna/Custom/draft_tmp", "user's");
    for (const fs::path& file : {partial, earlier, fs::path("Anna/Custom/draft_tmp")}) {
        fs::last_write_time(m_store / file, eightDays);
    }
    const fs::path target = m_root / "Other";
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(target.string())));
    {
        const utils::CUniqueFd moved(::open((target / earlier).c_str(), O_RDONLY | O_CLOEXEC));
        WriteFile(m_root / "probe", "p");
        const utils::CUniqueFd probe(::open((m_root / "probe").c_str(), O_RDONLY | O_CLOEXEC));
        if (!storage::MarkUploadTmp(probe.Get(), "probe")) {
            GTEST_SKIP() << "this file system holds no mark";
        }
        EXPECT_TRUE(storage::HasUploadMark(moved.Get(), earlier.filename().string()));
    }
    CFileSurveyor::Instance()->Initialize();
    EXPECT_FALSE(fs::exists(target / partial));
    EXPECT_FALSE(fs::exists(target / earlier));
    EXPECT_EQ("user's", ReadFile(target / "Anna/Custom/draft_tmp"));
}

}  // namespace
