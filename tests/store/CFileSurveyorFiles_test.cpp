// The storage manager's stateless file functions: names and stems, folder
// creation modes, removal and rename codes, recursive copy and size walks
// (link loops included) and file digests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SurveyorTestSupport.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/FileSystemOps.h"

using surveyor_test::Mode;
using surveyor_test::ReadFile;
using surveyor_test::ScratchTest;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

// AppendStem edits the path in place and puts the text just before the last extension of the final
// element only. So "archive.tar.gz" splits at its last dot, a name with no dot gets the text at
// its end, and dots in folder elements play no part.
TEST(FileSurveyorNames, AppendStemInsertsBeforeTheLastExtension) {
    struct Case {
        const char* path;
        const char* text;
        const char* expected;
    };
    const Case kCases[] = {
        {"IMG_1.JPG", " - Copy", "IMG_1 - Copy.JPG"},
        {"a/b/IMG_1.JPG", " - Copy", "a/b/IMG_1 - Copy.JPG"},
        {"archive.tar.gz", " - Copy", "archive.tar - Copy.gz"},
        {"README", " - Copy", "README - Copy"},
        {"dir.d/README", " - Copy", "dir.d/README - Copy"},  // a dot in a folder is no extension
        {".bashrc", " - Copy", " - Copy.bashrc"},             // the whole name is the extension
        {"IMG_1.JPG", " - 20240131_123456", "IMG_1 - 20240131_123456.JPG"},
    };
    // Each case builds a fresh path from its own table row, so an in-place edit made in one case
    // cannot leak into the next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        fs::path p(c.path);
        fs_ops::AppendStem(p, c.text);
        EXPECT_EQ(c.expected, p.string());
    }
}

// FileIsHidden looks only at the last element: a leading dot makes it hidden, except for "." and
// "..", so "a/.b/c" is not hidden even though a folder above it is.
TEST(FileSurveyorNames, HiddenAndTemporaryNames) {
    struct HiddenCase {
        const char* path;
        bool hidden;
    };
    const HiddenCase kHidden[] = {
        {".DS_Store", true}, {"a/.hidden", true}, {"..", false},  {".", false},
        {"IMG.JPG", false},  {"a/.b/c", false},   {".a.b", true}, {"", false},
    };
    for (const HiddenCase& c : kHidden) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.hidden, fs_ops::FileIsHidden(c.path));
    }

    // IsTmpFile wants the exact lowercase suffix "_tmp" after at least one other character: "_tmp"
    // alone, "a_TMP" and "_tmpa" fail, while "x_tmp_tmp" passes.
    struct TmpCase {
        const wchar_t* name;
        bool tmp;
    };
    const TmpCase kTmp[] = {
        {L"_tmp", false}, {L"a_tmp", true},         {L"a_TMP", false}, {L"IMG_1.JPG_tmp", true},
        {L"", false},     {L"_tmpa", false},        {L"tmp", false},   {L"x_tmp_tmp", true},
    };
    for (const TmpCase& c : kTmp) {
        // The wide name goes through gtest's printer so a failing case shows readable text in the
        // trace.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(c.tmp, fs_ops::IsTmpFile(c.name));
    }
}

// IsParentPath compares paths element by element. A trailing slash on either side does not change
// the answer, a folder counts as inside itself, and a shorter ancestor is not inside the longer
// path.
TEST(FileSurveyorNames, IsParentPathComparesElementByElement) {
    struct Case {
        const char* current;
        const char* candidate;
        bool inside;
    };
    const Case kCases[] = {
        {"/Volumes/Data/Store", "/Volumes/Data/Store/Sub", true},
        {"/Volumes/Data/Store", "/Volumes/Data/Store/a/b/c", true},
        {"/Volumes/Data/Store", "/Volumes/Data/Store", true},
        {"/Volumes/Data/Store", "/Volumes/Data/Store/", true},
        {"/Volumes/Data/Store/", "/Volumes/Data/Store/Sub", true},
        {"/Volumes/Data/Store/", "/Volumes/Data/Store", true},
        {"/Volumes/Data/Store", "/Volumes/Data/Other", false},
        {"/Volumes/Data/Store/", "/Volumes/Data/Other", false},
        {"/Volumes/Data/Store", "/Volumes/Data/StoreX", false},  // a prefix of the text only
        {"/Volumes/Data/Store", "/Volumes/Data", false},
        {"/Volumes/Data/Store", "/tmp/x", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.current) + " vs " + c.candidate);
        EXPECT_EQ(c.inside, fs_ops::IsParentPath(c.current, c.candidate));
    }
}

// GetFileName returns the last element as wide text and falls back to "unknown_filename" when
// there is none, as for "" and "/".
TEST(FileSurveyorNames, FileNamesAndCategoryPaths) {
    EXPECT_EQ(L"IMG.JPG", fs_ops::GetFileName("a/b/IMG.JPG"));
    EXPECT_EQ(L"unknown_filename", fs_ops::GetFileName(""));
    EXPECT_EQ(L"unknown_filename", fs_ops::GetFileName("/"));

    // GetFilePathInDeviceFolder keeps only the last element for Photo, Screenshot and Video,
    // filing it flat under the category folder. Custom and Sync Folder keep the whole relative
    // path under theirs.
    struct Case {
        MediaFileType type;
        const char* filePath;
        const char* expected;
    };
    const Case kCases[] = {
        {kPhotoFile, "DCIM/100/IMG_1.JPG", "Photo/IMG_1.JPG"},
        {kScreenshotFile, "a/b.PNG", "Screenshot/b.PNG"},
        {kVideoFile, "v.MOV", "Video/v.MOV"},
        {kCustomFile, "Docs/x/report.pdf", "Custom/Docs/x/report.pdf"},
        {kSyncFolderFile, "Notes/a.txt", "Sync Folder/Notes/a.txt"},
        {8, "x/y.JPG", "Photo/y.JPG"},  // a category without a folder files as Photo
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        CMediaFile file;
        file.filePath = c.filePath;
        file.fileType = c.type;
        EXPECT_EQ(c.expected, CFileSurveyor::GetFilePathInDeviceFolder(file).string());
    }
}

// The fixture comes from the support header; m_root is its scratch folder, which each test fills
// with its own files.
class FileSurveyorFilesTest : public ScratchTest {};

// GetUniqueFilePath returns the asked path if that name is free. Otherwise it keeps inserting " -
// Copy" before the extension until a free name turns up: with IMG_1.JPG and "IMG_1 - Copy.JPG"
// both taken, the answer is "IMG_1 - Copy - Copy.JPG".
TEST_F(FileSurveyorFilesTest, GetUniqueFilePathSkipsEveryTakenName) {
    struct Case {
        std::vector<const char*> existing;
        const char* asked;
        const char* expected;
    };
    const Case kCases[] = {
        {{}, "IMG_1.JPG", "IMG_1.JPG"},
        {{"IMG_1.JPG"}, "IMG_1.JPG", "IMG_1 - Copy.JPG"},
        {{"IMG_1.JPG", "IMG_1 - Copy.JPG"}, "IMG_1.JPG", "IMG_1 - Copy - Copy.JPG"},
        {{"Anna"}, "Anna", "Anna - Copy"},
        {{"Anna", "Anna - Copy"}, "Anna", "Anna - Copy - Copy"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        // Each case gets its own folder, named after its expected result, so files written for one
        // case never take names in another.
        const fs::path folder = m_root / c.expected;
        fs::create_directories(folder);
        for (const char* name : c.existing) {
            WriteFile(folder / name, "x");
        }
        EXPECT_EQ(folder / c.expected, fs_ops::GetUniqueFilePath(folder / c.asked));
    }
    // A dangling link still takes its name.
    fs::create_symlink(m_root / "nowhere", m_root / "link.JPG");
    // A dangling link counts as taken even though it points nowhere, so the answer moves on to
    // "link - Copy.JPG". A check that followed the link would see no file there.
    EXPECT_EQ(m_root / "link - Copy.JPG", fs_ops::GetUniqueFilePath(m_root / "link.JPG"));
}

// With the umask at 077, a plain mkdir would give 0700, so getting 0755 shows CreateDirectories
// sets the mode itself.
TEST_F(FileSurveyorFilesTest, CreateDirectoriesGivesNewFoldersMode0755Only) {
    const mode_t previous = ::umask(077);  // whatever the umask
    ::chmod(m_root.c_str(), 0750);
    // Three new levels are made in one call, so the modes of the folders in between are checked
    // too.
    const fs::path deep = m_root / "a" / "b" / "c";
    const bool made = fs_ops::CreateDirectories(deep);
    ::umask(previous);
    ASSERT_TRUE(made);
    EXPECT_EQ(0755u, Mode(m_root / "a"));
    EXPECT_EQ(0755u, Mode(m_root / "a" / "b"));
    EXPECT_EQ(0755u, Mode(deep));
    EXPECT_EQ(0750u, Mode(m_root));  // the existing ancestor keeps its mode

    // A folder that already exists counts as success, and a trailing slash on the last element
    // still creates that folder.
    EXPECT_TRUE(fs_ops::CreateDirectories(deep));  // already there
    EXPECT_TRUE(fs_ops::CreateDirectories(m_root / "t" / "slash/"));
    EXPECT_TRUE(fs::is_directory(m_root / "t" / "slash"));

    // A regular file at the path, or standing as an ancestor of it, makes CreateDirectories return
    // false.
    WriteFile(m_root / "file", "x");
    EXPECT_FALSE(fs_ops::CreateDirectories(m_root / "file"));
    EXPECT_FALSE(fs_ops::CreateDirectories(m_root / "file" / "sub"));
}

// DeleteFile removes a file or an empty folder and returns kOk for an absent path. A folder that
// is not empty gives kAccessDenied and stays.
TEST_F(FileSurveyorFilesTest, DeleteAndRenameCodes) {
    WriteFile(m_root / "full" / "f", "1");
    WriteFile(m_root / "file", "2");
    fs::create_directories(m_root / "empty");

    EXPECT_EQ(result::kOk, fs_ops::DeleteFile(m_root / "missing"));
    EXPECT_EQ(result::kAccessDenied, fs_ops::DeleteFile(m_root / "full"));  // not empty
    EXPECT_TRUE(fs::exists(m_root / "full" / "f"));
    EXPECT_EQ(result::kOk, fs_ops::DeleteFile(m_root / "empty"));
    EXPECT_FALSE(fs::exists(m_root / "empty"));

    // A folder that is not empty stays unless forced; a file is no folder.
    EXPECT_EQ(result::kOk, fs_ops::DeleteDirectory(m_root / "full", false));
    EXPECT_TRUE(fs::exists(m_root / "full" / "f"));
    EXPECT_EQ(result::kOk, fs_ops::DeleteDirectory(m_root / "file", true));
    EXPECT_TRUE(fs::exists(m_root / "file"));
    EXPECT_EQ(result::kOk, fs_ops::DeleteDirectory(m_root / "missing", true));

    // Forced removal deletes a link inside, never what it points to.
    WriteFile(m_root / "outside" / "keep", "k");
    // The link points outside the folder being removed. A removal that followed it would delete
    // outside/keep, which the ReadFile after it rules out.
    fs::create_directory_symlink(m_root / "outside", m_root / "full" / "link");
    EXPECT_EQ(result::kOk, fs_ops::DeleteDirectory(m_root / "full", true));
    EXPECT_FALSE(fs::exists(m_root / "full"));
    EXPECT_EQ("k", ReadFile(m_root / "outside" / "keep"));

    // Rename gives kChangePathFailed for a missing source and kFilesystemError when a file or even
    // an empty folder sits at the target. Both sides are left as they were.
    EXPECT_EQ(result::kChangePathFailed, fs_ops::Rename(m_root / "missing", m_root / "x"));
    WriteFile(m_root / "other", "3");
    // Never replaces what is at the target.
    EXPECT_EQ(result::kFilesystemError, fs_ops::Rename(m_root / "file", m_root / "other"));
    EXPECT_EQ("2", ReadFile(m_root / "file"));
    EXPECT_EQ("3", ReadFile(m_root / "other"));
    // An empty folder at the target is refused too, though a POSIX rename of a folder onto an
    // empty folder would replace it.
    fs::create_directories(m_root / "emptyTarget");
    EXPECT_EQ(result::kFilesystemError,
              fs_ops::Rename(m_root / "outside", m_root / "emptyTarget"));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "keep"));
    EXPECT_EQ(result::kOk, fs_ops::Rename(m_root / "file", m_root / "moved"));
    EXPECT_EQ("2", ReadFile(m_root / "moved"));
    EXPECT_FALSE(fs::exists(m_root / "file"));
}

// CopyDirectory returns a number rather than a bool. Per the table: 1 for a missing source, 2 for
// a source that is a file, 3 for a destination under a file, 5 when the copy cannot be completed,
// and 0 on success.
TEST_F(FileSurveyorFilesTest, CopyDirectoryCodes) {
    WriteFile(m_root / "src" / "a.JPG", "aaa");
    WriteFile(m_root / "src" / ".hidden", "h");
    WriteFile(m_root / "src" / "sub" / "b.MOV_tmp", "bb");
    // The set modification time lets the check after the copy show that the copy keeps it.
    fs::last_write_time(m_root / "src" / "a.JPG", 1700000000);
    WriteFile(m_root / "file", "f");
    // taken/a.JPG collides with src/a.JPG, so copying into "taken" stops with 5 and the old
    // content stays.
    WriteFile(m_root / "taken" / "a.JPG", "old");

    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
        int code;
    };
    const Case kCases[] = {
        {"missing source", m_root / "missing", m_root / "d1", 1},
        {"source is a file", m_root / "file", m_root / "d2", 2},
        {"destination under a file", m_root / "src", m_root / "file" / "d", 3},
        {"a file already at the destination", m_root / "src", m_root / "taken", 5},
        {"fresh destination", m_root / "src", m_root / "copy", 0},
        // Its own destination is what a copy can never carry: a move that
        // deleted the source after it would delete the copy too.
        {"destination inside the source", m_root / "src", m_root / "src" / "sub" / "in", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, fs_ops::CopyDirectory(c.from, c.to));
    }
    // After the cases, the collision has left the existing file alone. The fresh copy holds the
    // hidden and _tmp files too, so nothing is filtered by name; files end at 0644 and folders at
    // 0755.
    EXPECT_EQ("old", ReadFile(m_root / "taken" / "a.JPG"));
    EXPECT_EQ("aaa", ReadFile(m_root / "copy" / "a.JPG"));
    EXPECT_EQ("h", ReadFile(m_root / "copy" / ".hidden"));
    EXPECT_EQ("bb", ReadFile(m_root / "copy" / "sub" / "b.MOV_tmp"));
    EXPECT_EQ(1700000000, fs::last_write_time(m_root / "copy" / "a.JPG"));
    EXPECT_EQ(0644u, Mode(m_root / "copy" / "a.JPG"));
    EXPECT_EQ(0755u, Mode(m_root / "copy" / "sub"));
}

// "tree" holds a (10 bytes) and sub/b (20 bytes), two folder links that form a loop, a dangling
// link and a FIFO. Only regular file bytes count, so GetDirectorySize adds 30 to the starting 5,
// giving 35; a walk that followed sub/loop would never end.
TEST_F(FileSurveyorFilesTest, WalksEndOnLinkLoopsAndCountEachFolderOnce) {
    WriteFile(m_root / "tree" / "a", std::string(10, 'a'));
    WriteFile(m_root / "tree" / "sub" / "b", std::string(20, 'b'));
    fs::create_directory_symlink(m_root / "tree", m_root / "tree" / "sub" / "loop");
    fs::create_directory_symlink(m_root / "tree" / "sub", m_root / "tree" / "again");
    fs::create_symlink(m_root / "nowhere", m_root / "tree" / "dangling");
    ASSERT_EQ(0, ::mkfifo((m_root / "tree" / "pipe").c_str(), 0600));

    unsigned long long size = 5;  // added to, not replaced
    ASSERT_TRUE(fs_ops::GetDirectorySize(m_root / "tree", size));
    EXPECT_EQ(35u, size);

    // A name that is not UTF-8 cannot be listed in wide form: left out of
    // both the list and the total, so the two agree.
    WriteFile(m_root / "tree" / "bad\xff", "123");
    // With bad\xff (3 bytes) present, the total stays 30 and the list holds just a and sub/b. Each
    // entry is a full wide path beginning with the tree folder.
    std::vector<std::wstring> files;
    unsigned long long total = 0;
    ASSERT_TRUE(fs_ops::GetDirectoryFilesAndSize(m_root / "tree", files, total));
    EXPECT_EQ(30u, total);
    ASSERT_EQ(2u, files.size());
    for (const std::wstring& file : files) {
        EXPECT_EQ(0u, file.find(utf8_to_utf16((m_root / "tree").string()))) << file.size();
    }
    fs::remove(m_root / "tree" / "bad\xff");

    // A pipe cannot be carried, so the copy does not count as done.
    EXPECT_EQ(5, fs_ops::CopyDirectory(m_root / "tree", m_root / "with pipe"));
    // The pipe is removed so the next copy of the same tree can finish with 0.
    fs::remove(m_root / "tree" / "pipe");

    // The copy of a looping tree ends, each folder copied once and each
    // link carried as the same link, never followed.
    EXPECT_EQ(0, fs_ops::CopyDirectory(m_root / "tree", m_root / "copy"));
    // The copy totals 30 bytes like its source, because links are recreated rather than expanded.
    // read_symlink shows each copied link keeps its absolute target, so the copied loop still
    // points into "tree", not into "copy".
    size = 0;
    ASSERT_TRUE(fs_ops::GetDirectorySize(m_root / "copy", size));
    EXPECT_EQ(30u, size);
    EXPECT_EQ(m_root / "tree", fs::read_symlink(m_root / "copy" / "sub" / "loop"));
    EXPECT_EQ(m_root / "tree" / "sub", fs::read_symlink(m_root / "copy" / "again"));
    EXPECT_EQ(m_root / "nowhere", fs::read_symlink(m_root / "copy" / "dangling"));

    // GetDirectorySize returns false both for a missing path and for a regular file.
    size = 0;
    EXPECT_FALSE(fs_ops::GetDirectorySize(m_root / "missing", size));
    EXPECT_FALSE(fs_ops::GetDirectorySize(m_root / "tree" / "a", size));
}

// CopyFile returns false instead of overwriting an existing target, and for a FIFO source it
// creates nothing at the target. Only a regular source copied to a free name succeeds.
TEST_F(FileSurveyorFilesTest, CopyFileRefusesMissingExistingAndSpecialSources) {
    WriteFile(m_root / "a", "a");
    WriteFile(m_root / "b", "b");
    ASSERT_EQ(0, ::mkfifo((m_root / "pipe").c_str(), 0600));
    EXPECT_FALSE(fs_ops::CopyFile(m_root / "missing", m_root / "c"));
    EXPECT_FALSE(fs_ops::CopyFile(m_root / "a", m_root / "b"));
    EXPECT_EQ("b", ReadFile(m_root / "b"));
    EXPECT_FALSE(fs_ops::CopyFile(m_root / "pipe", m_root / "c"));  // would block
    EXPECT_FALSE(fs::exists(m_root / "c"));
    EXPECT_TRUE(fs_ops::CopyFile(m_root / "a", m_root / "c"));
}

// GetFileSize writes 0 on failure, replacing the earlier 9, whereas GetDirectorySize adds to its
// argument. GetLastModDate gives a not-a-date-time value for a missing file.
TEST_F(FileSurveyorFilesTest, SizeAndDateOfOneFile) {
    WriteFile(m_root / "f", "12345");
    fs::last_write_time(m_root / "f", 1706704496);  // 2024-01-31 12:34:56 UTC
    unsigned long long size = 9;
    EXPECT_TRUE(fs_ops::GetFileSize(m_root / "f", size));
    EXPECT_EQ(5u, size);
    EXPECT_FALSE(fs_ops::GetFileSize(m_root / "missing", size));
    EXPECT_EQ(0u, size);
    // ToSuffix gives the same " - date_time" text form that AppendStem is shown inserting
    // elsewhere.
    EXPECT_EQ(" - 20240131_123456", fs_ops::GetLastModDate(m_root / "f").ToSuffix());
    EXPECT_TRUE(fs_ops::GetLastModDate(m_root / "missing").GetTime().is_not_a_date_time());
    EXPECT_TRUE(fs_ops::IsDirectory(m_root));
    EXPECT_FALSE(fs_ops::IsDirectory(m_root / "f"));
}

class FileSurveyorDigestTest : public ScratchTest {};

// The bytes depend only on their index, so every size gives the same content on each run and
// Sha256Hex can recompute the expected digest from the same buffer.
std::string PatternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

// The quick digest (last argument true) hashes at most the first 983040 bytes, and the full one
// hashes the whole file. At 983041 bytes the quick digest covers one byte less than the full one,
// and the two differ.
TEST_F(FileSurveyorDigestTest, QuickDigestCoversTheFirst983040Bytes) {
    const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    struct Case {
        size_t size;
        size_t quickCovers;
    };
    const Case kCases[] = {
        {0, 0},
        {500000, 500000},
        {983040, 983040},
        {983041, 983040},
        {2000000, 983040},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = PatternBytes(c.size);
        const fs::path file = m_root / ("f" + std::to_string(c.size));
        WriteFile(file, bytes);
        std::string full;
        std::string quick;
        ASSERT_TRUE(CFileSurveyor::CalculateSHA256(file, full, false));
        ASSERT_TRUE(CFileSurveyor::CalculateSHA256(file, quick, true));
        EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), full);
        EXPECT_EQ(Sha256Hex(bytes.data(), c.quickCovers), quick);
        EXPECT_EQ(c.size == c.quickCovers, full == quick);
        // Only the empty file is checked against a fixed hex string; the other sizes rely on
        // Sha256Hex.
        if (c.size == 0) {
            EXPECT_EQ(kEmpty, full);
        }
    }
}

// For a missing path or a folder, CalculateSHA256 returns false and leaves the output string
// exactly as it was before the call.
TEST_F(FileSurveyorDigestTest, UnreadableFilesLeaveTheDigestAlone) {
    std::string digest = "before";
    EXPECT_FALSE(CFileSurveyor::CalculateSHA256(m_root / "missing", digest, false));
    EXPECT_EQ("before", digest);
    EXPECT_FALSE(CFileSurveyor::CalculateSHA256(m_root, digest, true));  // a folder
    EXPECT_EQ("before", digest);
}

// The in-memory overload returns the hex digest directly instead of filling an output argument.
// Each case is checked against Sha256Hex, and against a fixed hex string where one is given.
TEST(FileSurveyorDigest, DigestOfBytes) {
    struct Case {
        std::string bytes;
        const char* hex;
    };
    const Case kCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string("\0\xff", 2), nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes.size());
        // The bytes are copied into a vector<char> by iterator range, so the NUL inside the third
        // case stays part of the hashed input.
        const std::string hex =
            CFileSurveyor::CalculateSHA256(std::vector<char>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(Sha256Hex(c.bytes.data(), c.bytes.size()), hex);
        if (c.hex != nullptr) {
            EXPECT_EQ(c.hex, hex);
        }
    }
}

}  // namespace
