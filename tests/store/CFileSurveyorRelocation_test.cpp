// The relocation of the whole storage folder on real folders: each of its
// outcomes (and the same folder spelled several ways), a rename within one
// file system and a copy across two, a storage that is missing, a disk
// without room, control characters, links, deep trees, entries that cannot
// be carried and settings that cannot be written.

#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FileSurveyorFixture.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "support/FileAccessOverride.h"
#include "support/SmallDisk.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"

using surveyor_test::FileSurveyorTest;
using surveyor_test::Mode;
using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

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

}  // namespace
