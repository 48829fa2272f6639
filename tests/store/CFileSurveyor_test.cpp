// The storage manager's own state on real folders: device folders at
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

#include "FileSurveyorFixture.h"
#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/FdIo.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "support/LoopbackSockets.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "store/detail/CResumeDownload.h"
#include "store/detail/UploadMark.h"
#include "store/UploadTmpName.h"

using surveyor_test::Mode;
using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

using surveyor_test::FileSurveyorTest;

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
