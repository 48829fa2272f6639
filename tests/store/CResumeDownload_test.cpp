// Resume rules on real files: which versions the server lacks and from
// which byte they resume, how a "_tmp" is opened for an upload at an offset,
// and the digest check that decides whether a received file is placed.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "SurveyorTestSupport.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/UniqueFd.h"
#include "store/CFileSurveyor.h"
#include "store/detail/CResumeDownload.h"

using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

constexpr long kStoredTime = 1706704496;  // 2024-01-31 12:34:56 UTC
// A stored file whose last write time is kStoredTime counts as the same version when the device
// sends this date text. kOtherDate makes it another version.
const char kStoredDate[] = "2024-01-31 12:34:56";
const char kOtherDate[] = "2024-02-01 08:00:00";

class ResumeDownloadTest : public surveyor_test::ScratchTest {
protected:
    // The device folder "Anna" in the scratch root. Each case removes and rebuilds it, so no case
    // sees another's files.
    fs::path Device() const { return m_root / "Anna"; }
};

// The folder open as the upload steps get it from the storage folder.
utils::CUniqueFd OpenFolder(const fs::path& folder) {
    // O_PATH opens the folder only as an anchor for calls relative to it, not for reading.
    // O_CLOEXEC keeps the descriptor out of child processes.
    return utils::CUniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Widens the name byte by byte, which is exact for the ASCII names used here. The offset becomes
// the file's lastReceivedByte, as the "no tmp keeps the device's offset" case reads back.
CMediaFile Photo(const std::string& name, const std::string& date, unsigned long long offset) {
    return CMediaFile(std::wstring(name.begin(), name.end()), date, kPhotoFile, offset);
}

TEST_F(ResumeDownloadTest, FileNeedsBackupReportsMissingVersionsWithTheirOffsets) {
    struct Case {
        const char* name;
        bool stored;          // Photo/IMG_1.JPG exists, last written kStoredTime
        const char* tmp;      // content of its "_tmp", nullptr for none
        const char* date;     // the device's date of the file
        unsigned long long deviceOffset;
        bool needed;
        unsigned long long offset;
    };
    // A tmp's size overrides the device's offset: "nothing stored, tmp gives offset" sends 9 but
    // the 7-byte "abcdefg" gives 7. An empty tmp gives 0, not 9; only a missing tmp keeps 9. When
    // the same version is stored the file is not needed, and any tmp is ignored.
    const Case kCases[] = {
        {"same version stored", true, nullptr, kStoredDate, 0, false, 0},
        {"same version stored, stray tmp ignored", true, "abc", kStoredDate, 0, false, 0},
        {"other version stored", true, nullptr, kOtherDate, 0, true, 0},
        {"other version stored, tmp gives offset", true, "abcd", kOtherDate, 0, true, 4},
        {"nothing stored", false, nullptr, kStoredDate, 0, true, 0},
        {"nothing stored, tmp gives offset", false, "abcdefg", kStoredDate, 9, true, 7},
        {"no tmp keeps the device's offset", false, nullptr, kStoredDate, 9, true, 9},
        {"empty tmp resumes from 0", false, "", kStoredDate, 9, true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Device());
        const fs::path target = Device() / "Photo" / "IMG_1.JPG";
        fs::create_directories(target.parent_path());
        if (c.stored) {
            WriteFile(target, "stored");
            // The write time is set after WriteFile, which stamps the file with the current time.
            fs::last_write_time(target, kStoredTime);
        }
        if (c.tmp != nullptr) {
            WriteFile(CResumeDownload::GetTmpPath(target), c.tmp);
        }
        CMediaFile file = Photo("/DCIM/IMG_1.JPG", c.date, c.deviceOffset);
        EXPECT_EQ(c.needed, CResumeDownload(Device()).FileNeedsBackup(file));
        // The offset is checked only for needed files; a not-needed file's lastReceivedByte is not
        // examined.
        if (c.needed) {
            EXPECT_EQ(c.offset, file.lastReceivedByte);
        }
    }
}

TEST_F(ResumeDownloadTest, FileNeedsBackupLearnsNothingThroughALink) {
    // Outside the storage: a file of the device's very date and a "_tmp"
    // beside it. Through a planted link, either would answer "stored" or
    // give away its size as an offset.
    const fs::path outside = m_root / "outside";
    fs::create_directories(outside);
    WriteFile(outside / "IMG_1.JPG", "secret");
    fs::last_write_time(outside / "IMG_1.JPG", kStoredTime);
    WriteFile(outside / "IMG_1.JPG_tmp", "secret!");
    struct Case {
        const char* name;
        const char* link;    // device-relative path made a link
        fs::path linkTarget;
    };
    // Each case makes one step of the path a link outside: the folder, the file or its tmp. The
    // expected answer is the one for nothing stored and no tmp: needed, with the device's 3 kept.
    // Following the links would give "not needed" in the first two cases and offset 7 ("secret!")
    // in the third.
    const Case kCases[] = {
        {"category folder is a link", "Photo", outside},
        {"target is a link", "Photo/IMG_1.JPG", outside / "IMG_1.JPG"},
        {"tmp is a link", "Photo/IMG_1.JPG_tmp", outside / "IMG_1.JPG_tmp"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Device());
        fs::create_directories(Device() / "Photo");
        // In the folder case the real "Photo" just made is removed so the link can take its name;
        // create_symlink fails on an existing path.
        if (std::string(c.link) == "Photo") {
            fs::remove(Device() / "Photo");
        }
        fs::create_symlink(c.linkTarget, Device() / c.link);
        CMediaFile file = Photo("/DCIM/IMG_1.JPG", kStoredDate, 3);
        EXPECT_TRUE(CResumeDownload(Device()).FileNeedsBackup(file));
        EXPECT_EQ(3u, file.lastReceivedByte);
    }
}

TEST_F(ResumeDownloadTest, FileNeedsBackupNeverListsAPathLeavingTheDeviceFolder) {
    // Paths that climb with "..", the empty path and one ending in "." are all answered false,
    // never resolved against the device folder.
    const char* const kPaths[] = {"../x", "a/..", "a/../../x", "", "x/."};
    for (const char* text : kPaths) {
        SCOPED_TRACE(text);
        const std::string raw(text);
        // Built directly with kCustomFile rather than through Photo, so the category folder is not
        // "Photo".
        CMediaFile file(std::wstring(raw.begin(), raw.end()), kStoredDate, kCustomFile, 0);
        EXPECT_FALSE(CResumeDownload(Device()).FileNeedsBackup(file));
    }
}

TEST_F(ResumeDownloadTest, StartFileReceiveOpensTheTmpAtTheOffsetOrRefuses) {
    struct Case {
        const char* name;
        const char* tmp;  // existing "_tmp", nullptr for none
        bool tmpIsLink;   // the "_tmp" is a link to a file outside
        unsigned long long offset;
        int code;               // 0 or the FSException's code
        const char* afterWrite;  // the "_tmp" after writing "XY" (or untouched)
    };
    // A tmp is appended to only when the offset equals its size (3 for "abc"), and offset 0 starts
    // from an empty file. Any other offset, including one with no tmp, throws
    // kResumeOffsetMismatch and leaves the tmp as it was.
    const Case kCases[] = {
        {"new upload creates", nullptr, false, 0, 0, "XY"},
        {"offset 0 empties an old tmp", "abc", false, 0, 0, "XY"},
        {"matching offset appends", "abc", false, 3, 0, "abcXY"},
        {"shorter offset refused", "abc", false, 2, result::kResumeOffsetMismatch, "abc"},
        {"longer offset refused", "abc", false, 4, result::kResumeOffsetMismatch, "abc"},
        {"offset without tmp refused", nullptr, false, 3, result::kResumeOffsetMismatch, nullptr},
        // A planted link: the outside file is never written.
        {"offset 0 replaces a linked tmp", "abc", true, 0, 0, "XY"},
        {"offset into a linked tmp refused", "abc", true, 3, result::kResumeOffsetMismatch,
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Device());
        const fs::path target = Device() / "Photo" / "IMG_1.JPG";
        fs::create_directories(target.parent_path());
        const fs::path tmp = CResumeDownload::GetTmpPath(target);
        const fs::path outside = m_root / "outside.txt";
        if (c.tmp != nullptr) {
            // In the link cases the content goes to the outside file and the tmp becomes a link to
            // it, so a write that followed the link would change outside.txt.
            WriteFile(c.tmpIsLink ? outside : tmp, c.tmp);
        }
        if (c.tmpIsLink) {
            fs::create_symlink(outside, tmp);
        }
        utils::CUniqueFd out;
        int code = 0;
        try {
            // The call gets the raw folder descriptor and a name relative to it, and hands back
            // the opened tmp through out.
            const utils::CUniqueFd folder = OpenFolder(target.parent_path());
            CResumeDownload::ProceedStartFileReceive(
                folder.Get(), "IMG_1.JPG", Photo("/DCIM/IMG_1.JPG", kStoredDate, c.offset), out);
            ASSERT_TRUE(out.IsValid());
            // Writing "XY" through the returned descriptor shows where it stands: at 0 in an
            // emptied file, or at the end for an append.
            ASSERT_EQ(2, ::write(out.Get(), "XY", 2));
            // Closing before ReadFile makes sure the two bytes are in the file when it is read
            // back.
            out.Reset();
        } catch (const CFileSurveyor::FSException& e) {
            code = e.Code();
            // On a refusal out stays invalid; no half-opened descriptor is handed back.
            EXPECT_FALSE(out.IsValid());
        }
        EXPECT_EQ(c.code, code);
        if (c.afterWrite == nullptr) {
            // A refused link stays as it was, its target untouched (below).
            EXPECT_TRUE(c.tmpIsLink ? fs::is_symlink(tmp) : !fs::exists(tmp));
        } else {
            EXPECT_EQ(c.afterWrite, ReadFile(tmp));
        }
        // This step opens only the tmp; the target itself never appears.
        EXPECT_FALSE(fs::exists(target));
        if (c.tmpIsLink) {
            // The outside file keeps "abc" in both link cases, including offset 0, where a new tmp
            // replaces the link instead of emptying its target.
            EXPECT_EQ(c.tmp, ReadFile(outside));
            fs::remove(outside);
        }
    }
}

TEST_F(ResumeDownloadTest, EndFileReceivePlacesOnlyAMatchingTmp) {
    const std::string bytes = "the photo's bytes";
    const std::string digest = Sha256Hex(bytes.data(), bytes.size());
    // An upper-case copy of the digest. Its case expects a mismatch, so the comparison is exact
    // text: the lower-case hex from Sha256Hex matches, and a differently cased copy does not.
    std::string upper = digest;
    for (char& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    struct Case {
        const char* name;
        bool tmpExists;
        std::string announced;
        const std::string* known;  // digest computed while receiving
        int code;
    };
    const std::string wrong(64, '0');
    // When a digest known from the stream is given, the announced hash is checked against it
    // instead of the file. So "known digest wins" fails even though the tmp holds the right bytes,
    // because the announced text is wrong.
    const Case kCases[] = {
        {"matching digest read from the file", true, digest, nullptr, 0},
        {"matching digest known from the stream", true, digest, &digest, 0},
        {"known digest wins over the file", true, wrong, &digest, result::kChecksumMismatch},
        {"different digest", true, wrong, nullptr, result::kChecksumMismatch},
        {"upper-case text does not match", true, upper, nullptr, result::kChecksumMismatch},
        {"no tmp", false, digest, nullptr, result::kFilesystemError},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Device());
        const fs::path target = Device() / "Photo" / "IMG_1.JPG";
        fs::create_directories(target.parent_path());
        const fs::path tmp = CResumeDownload::GetTmpPath(target);
        if (c.tmpExists) {
            WriteFile(tmp, bytes);
        }
        CTransferMediaFileInfo info;
        info.file = Photo("/DCIM/IMG_1.JPG", kStoredDate, 0);
        info.info.hash = c.announced;
        int code = 0;
        try {
            const utils::CUniqueFd folder = OpenFolder(target.parent_path());
            // The arguments are the folder descriptor, the name relative to it, the announced hash
            // in info, the device, and the known digest or nullptr to hash the tmp.
            CResumeDownload::ProceedEndFileReceive(folder.Get(), "IMG_1.JPG", info,
                                                   CSyncDevice(L"Anna", "02:00:00:00:00:0a"),
                                                   c.known);
        } catch (const CFileSurveyor::FSException& e) {
            code = e.Code();
        }
        EXPECT_EQ(c.code, code);
        // Whatever the outcome, no "_tmp" is left: placed or deleted.
        EXPECT_FALSE(fs::exists(tmp));
        // The target exists exactly when no exception was thrown.
        EXPECT_EQ(c.code == 0, fs::exists(target));
        if (c.code == 0) {
            EXPECT_EQ(bytes, ReadFile(target));
            // The placed file takes its last write time from the file's date: kStoredDate gives
            // kStoredTime.
            EXPECT_EQ(kStoredTime, fs::last_write_time(target));
        }
    }
}

}  // namespace
