// Receiving uploads into a real storage folder from a connection made of
// memory: placing checked files beside the versions stored before them,
// refusals that still consume the announced bytes, resume from a "_tmp",
// the late digest, paths that would leave their folder, the device folder
// kept open between uploads, and the file lists of commands 2004 and 2008.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include "ReceptionTestSupport.h"
#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "store/CBalancedFileList.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaFileList.h"
#include "store/CSettingsManager.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/MessageRecords.h"
#include "store/detail/CResumeDownload.h"
#include "store/detail/UploadClaims.h"
#include "store/detail/UploadMark.h"
#include "store/UploadTmpName.h"
#include "support/StorageFolder.h"

using reception_test::CMemoryConnection;
using surveyor_test::Mode;
using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

// Where the bytes of an upload to `target` wait until it is placed.
fs::path TmpOf(const fs::path& target) { return CResumeDownload::GetTmpPath(target); }

// The upload date that tests expect to come back as the placed file's modification time, and that
// a stored file is stamped with before a test.
constexpr long kStoredTime = 1706704496;  // 2024-01-31 12:34:56 UTC
const char kStoredDate[] = "2024-01-31 12:34:56";
// A date other than kStoredDate, so that an upload with it differs from the stored version and
// moves that version aside.
const char kNewDate[] = "2024-02-01 08:00:00";
const char kMac[] = "02:00:00:00:00:0a";

// Makes `count` bytes that differ from their neighbours: byte i is seed + (i*7 mod 251). With seed
// 'a', byte 0 is 'a', byte 1 is 'h' and byte 36 is 'b', since 252 mod 251 is 1. The pattern
// repeats every 251 bytes, and offsets the tests use, such as 400000, fall mid-pattern (400000 mod
// 251 is 157), so bytes written at the wrong place change the digest.
std::string SampleBytes(size_t count, char seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
    }
    return bytes;
}

// SHA-256 of the bytes as hex, the form the upload messages carry in info.hash.
std::string DigestOf(const std::string& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// Builds the upload message: `raw` is the device's path in UTF-8, turned into UTF-16 for
// CMediaFile, `size` goes to packetSize as the count of bytes that follow, and `offset` is where
// in the file those bytes start.
CTransferMediaFileInfo Upload(const std::string& raw, int type, const char* date,
                              unsigned long long size, const std::string& hash,
                              unsigned long long offset = 0) {
    CTransferMediaFileInfo info;
    info.file = CMediaFile(utf8_to_utf16(raw), date, type, offset);
    info.info.packetSize = size;
    info.info.hash = hash;
    return info;
}

// For its lifetime, files of the process may grow to `bytes` at most (none
// when 0): a write past it fails part-way, as on a full volume. SIGXFSZ is
// ignored meanwhile, so the limit does not end the test process.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(unsigned long long bytes) {
        // SIGXFSZ is set to be ignored before the limit is lowered, so the first write past the
        // limit fails with an error instead of sending the default signal.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &m_previousAction));
        EXPECT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &m_previousLimit));
        // Only the soft limit changes and the hard one is kept, so the destructor can raise the
        // soft limit back to its earlier value.
        rlimit limited = m_previousLimit;
        if (bytes != 0) {
            limited.rlim_cur = bytes;
        }
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
    }
    ~CFileSizeLimit() {
        // The limit is restored before the signal action, so no write past the limit can happen
        // while SIGXFSZ has its default action again.
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &m_previousLimit));
        EXPECT_EQ(0, ::sigaction(SIGXFSZ, &m_previousAction, nullptr));
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    struct sigaction m_previousAction {};
    rlimit m_previousLimit {};
};

class ReceptionTest : public surveyor_test::ScratchTest {
protected:
    // Each test starts from a fresh settings file, one empty storage folder at Store and one
    // authorised device "Anna" with kMac; m_device takes the device as AuthoriseDevice left it.
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        // Devices other tests registered could hold this test's names.
        (void)CVRSettings::RemoveNameSpace("Devices", true);
        m_store = m_root / "Store";
        // Every later path below Store/Anna depends on this folder being the surveyor's storage
        // folder.
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_store));
        CSyncDevice device(L"Anna", kMac);
        AuthorizationResponse response;
        ASSERT_EQ(result::kOk, CSettingsManager::AuthoriseDevice(device, response, true));
        m_device = device;
    }

    // Sends `stream` behind the upload message; the code.
    int Receive(const CTransferMediaFileInfo& info, CMemoryConnection& connection) {
        return CFileSurveyor::Instance()->RecieveMediaFile(info, connection);
    }
    // The EXPECT on Served() makes every test that uses this overload also check that the whole
    // stream was read, whether the upload succeeded or was refused. Otherwise the next message on
    // a real connection would start inside the file's bytes.
    int Receive(const CTransferMediaFileInfo& info, const std::string& stream,
                size_t piece = 65536) {
        CMemoryConnection connection(m_device, stream, piece);
        const int code = Receive(info, connection);
        EXPECT_EQ(stream.size(), connection.Served()) << "the stream is left out of step";
        return code;
    }

    fs::path Anna() const { return m_store / "Anna"; }

    // Every regular file below the scratch folder, relative to it, so a
    // test sees anything written outside the storage folder too; the
    // storage marker left out.
    std::set<std::string> FilesBelowRoot() const {
        std::set<std::string> files;
        // symlink_status is used, so a link counts only as the link and the walk does not report
        // files it points to.
        for (fs::recursive_directory_iterator it(m_root), end; it != end; ++it) {
            if (fs::is_regular_file(it->symlink_status()) &&
                it->path().filename() != CFileSurveyor::kStorageMarkerName) {
                files.insert(it->path().lexically_relative(m_root).string());
            }
        }
        return files;
    }

    fs::path m_store;
    // The initial value is replaced in SetUp by the authorised device.
    CSyncDevice m_device{L"Anna", kMac};
};

// A photo upload keeps only its last path component below the device's Photo folder. Once placed,
// it has the upload date as its modification time and mode 0644, and its digest is recorded for
// the device.
TEST_F(ReceptionTest, NewFileIsCheckedAndPlacedWithDateModeAndCacheEntry) {
    const std::string bytes = SampleBytes(300000, 'a');
    const std::string digest = DigestOf(bytes);
    // 7777 is passed as the connection's piece argument. It does not divide 300000 (38 whole
    // pieces and 4474 left over), so the last piece is a short one.
    ASSERT_EQ(result::kOk, Receive(Upload("/DCIM/IMG_1.JPG", kPhotoFile, kStoredDate, bytes.size(),
                                          digest),
                                   bytes, 7777));
    const fs::path target = Anna() / "Photo" / "IMG_1.JPG";
    EXPECT_EQ(bytes, ReadFile(target));
    EXPECT_EQ(kStoredTime, fs::last_write_time(target));
    EXPECT_EQ(0644u, Mode(target));
    EXPECT_FALSE(fs::exists(TmpOf(Anna() / "Photo" / "IMG_1.JPG")));
    // The third argument names a path that does not exist.
    EXPECT_EQ(digest, CFileHashes::GetHashForFile(kMac, "Photo/IMG_1.JPG", m_root / "none"));
    // Recorded as the placed file's whole digest, which a fetch may use
    // until the file changes.
    struct stat placed {};
    ASSERT_EQ(0, ::stat(target.c_str(), &placed));
    EXPECT_EQ(digest, CFileHashes::FindWholeDigest(kMac, "Photo/IMG_1.JPG", bytes.size(),
                                                   CFileHashes::ModifiedNs(placed))
                          .value_or("none"));
    // One nanosecond later than the placed file's time finds nothing, so the recorded whole digest
    // holds only for exactly that modification time.
    EXPECT_FALSE(CFileHashes::FindWholeDigest(kMac, "Photo/IMG_1.JPG", bytes.size(),
                                              CFileHashes::ModifiedNs(placed) + 1));
    // A successful upload also stores a valid last transfer date in the device's settings.
    const CSyncDate transfer = CSettingsManager::GetDeviceByMAC(kMac).GetLastTransferDate();
    EXPECT_TRUE(transfer.IsValid());
}

// Each refused upload must still read all 150000 announced bytes (checked inside Receive) and
// leave the set of files below the scratch folder exactly as it was.
TEST_F(ReceptionTest, RefusalsConsumeTheAnnouncedBytesAndPlaceNothing) {
    struct Case {
        const char* name;
        std::string path;
        int type;
        unsigned long long offset;
        const char* tmp;  // an existing "_tmp" of Custom/a.bin
        int code;
    };
    const Case kCases[] = {
        {"empty path", "", kPhotoFile, 0, nullptr, result::kFilesystemError},
        {"custom path climbing out", "../x", kCustomFile, 0, nullptr, result::kFilesystemError},
        {"custom path climbing further", "a/../../x", kCustomFile, 0, nullptr,
         result::kFilesystemError},
        {"custom path naming its folder", "a/..", kCustomFile, 0, nullptr,
         result::kFilesystemError},
        {"sync folder path climbing out", "../../x", kSyncFolderFile, 0, nullptr,
         result::kFilesystemError},
        {"custom path that is absolute", "/etc/x", kCustomFile, 0, nullptr,
         result::kFilesystemError},
        {"sync folder path that is absolute", "/x", kSyncFolderFile, 0, nullptr,
         result::kFilesystemError},
        {"offset without tmp", "a.bin", kCustomFile, 5, nullptr, result::kResumeOffsetMismatch},
        {"offset beside tmp size", "a.bin", kCustomFile, 5, "abc", result::kResumeOffsetMismatch},
    };
    const std::string bytes = SampleBytes(150000, 'q');
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no Custom folder, so a "_tmp" from an earlier case cannot affect
        // the offset check.
        fs::remove_all(Anna() / "Custom");
        if (c.tmp != nullptr) {
            WriteFile(TmpOf(Anna() / "Custom" / "a.bin"), c.tmp);
        }
        // The set is taken after the case's "_tmp" is written, so only writes made by the upload
        // would show up as a difference.
        const std::set<std::string> before = FilesBelowRoot();
        EXPECT_EQ(c.code, Receive(Upload(c.path, c.type, kStoredDate, bytes.size(), DigestOf(bytes),
                                         c.offset),
                                  bytes, 10000));
        EXPECT_EQ(before, FilesBelowRoot());
    }
}

// Paths that try to climb out are cut down rather than refused for photo, screenshot and video
// uploads. For example, "../../../evil.JPG" lands as Photo/evil.JPG. Sync Folder uploads keep
// their subfolders.
TEST_F(ReceptionTest, AcceptedPathsLandInsideTheirCategoryFolder) {
    struct Case {
        const char* raw;
        int type;
        const char* stored;  // the one file below the scratch folder afterwards
    };
    const Case kCases[] = {
        // Photos, screenshots and videos keep only the last component.
        {"../../../evil.JPG", kPhotoFile, "Store/Anna/Photo/evil.JPG"},
        {"/etc/evil.JPG", kScreenshotFile, "Store/Anna/Screenshot/evil.JPG"},
        {"a/../v.MOV", kVideoFile, "Store/Anna/Video/v.MOV"},
        {"dir/sub/f.txt", kSyncFolderFile, "Store/Anna/Sync Folder/dir/sub/f.txt"},
    };
    const std::string bytes = "jpeg";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.raw);
        // The device folder is rebuilt for each case, so the single file below the scratch folder
        // is exactly the one this case placed.
        fs::remove_all(Anna());
        fs::create_directories(Anna());
        EXPECT_EQ(result::kOk,
                  Receive(Upload(c.raw, c.type, kStoredDate, bytes.size(), DigestOf(bytes)), bytes));
        EXPECT_EQ(std::set<std::string>{c.stored}, FilesBelowRoot());
    }
}

// A device name with a slash or "..", used as a folder name, could put files outside the storage
// folder. Such uploads are refused, the bytes are still consumed, nothing is written, and no
// m_root/x appears.
TEST_F(ReceptionTest, DeviceNamedToClimbOutIsRefused) {
    const std::string bytes = "abc";
    for (const wchar_t* name : {L"../x", L"..", L"a/b"}) {
        SCOPED_TRACE(utf16_to_utf8(name));
        const std::set<std::string> before = FilesBelowRoot();
        CMemoryConnection connection(CSyncDevice(name, kMac), bytes);
        EXPECT_EQ(result::kFilesystemError,
                  Receive(Upload("f.JPG", kPhotoFile, kStoredDate, bytes.size(), DigestOf(bytes)),
                          connection));
        EXPECT_EQ(bytes.size(), connection.Served());
        EXPECT_EQ(before, FilesBelowRoot());
        EXPECT_FALSE(fs::exists(m_root / "x"));
    }
}

// ~0ULL as packetSize means the size is missing, so there is no count of bytes to skip. The upload
// is refused before the connection is prepared or read, and no "_tmp" is made.
TEST_F(ReceptionTest, MissingSizeIsRefusedWithoutTouchingTheStream) {
    CMemoryConnection connection(m_device, "abc");
    EXPECT_EQ(result::kFilesystemError,
              Receive(Upload("f.JPG", kPhotoFile, kStoredDate, ~0ULL, "0"), connection));
    EXPECT_FALSE(connection.Prepared());
    EXPECT_EQ(0u, connection.Served());
    EXPECT_FALSE(fs::exists(TmpOf(Anna() / "Photo" / "f.JPG")));
}

// An upload of another date that fails leaves the stored version at its
// own name: it moves aside under its date only once the new one is placed.
// Moved aside early, the next list would ask for it again, and a device
// that had deleted it could never send it back.
TEST_F(ReceptionTest, FailedUploadOfANewerVersionLeavesTheStoredOneInPlace) {
    // The aside name carries the stored file's date, kStoredDate written as 20240131_123456.
    const fs::path target = Anna() / "Photo" / "IMG_1.JPG";
    const fs::path tmp = TmpOf(Anna() / "Photo" / "IMG_1.JPG");
    const fs::path aside = Anna() / "Photo" / "IMG_1 - 20240131_123456.JPG";
    const std::string bytes = SampleBytes(300000, 'w');
    struct Case {
        const char* name;
        std::string hash;
        size_t failAfter;  // bytes the connection delivers before it fails
        int failure;
        unsigned long long fileLimit;  // RLIMIT_FSIZE during the upload; 0 none
        int code;
        bool tmpKept;
    };
    // A failAfter of size_t(-1) means the connection delivers all bytes and never fails.
    const size_t kAll = static_cast<size_t>(-1);
    const Case kCases[] = {
        {"wrong digest", std::string(64, 'f'), kAll, 0, 0, result::kChecksumMismatch, false},
        {"connection lost", DigestOf(bytes), 70000, result::kConnectionError, 0,
         result::kConnectionError, true},
        {"write failing part-way, as on a full disk", DigestOf(bytes), kAll, 0, 100000,
         result::kFilesystemError, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a stored "older" at kStoredTime, so the stored version has
        // kStoredDate and the upload's kNewDate differs from it.
        fs::remove_all(Anna() / "Photo");
        WriteFile(target, "older");
        fs::last_write_time(target, kStoredTime);

        int code = 0;
        {
            const CFileSizeLimit limit(c.fileLimit);
            CMemoryConnection connection(m_device, bytes, 65536, c.failAfter, c.failure);
            code = Receive(Upload("IMG_1.JPG", kPhotoFile, kNewDate, bytes.size(), c.hash),
                           connection);
        }

        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.tmpKept, fs::exists(tmp));
        EXPECT_EQ("older", ReadFile(target));
        EXPECT_EQ(kStoredTime, fs::last_write_time(target));
        EXPECT_FALSE(fs::exists(aside));
        // The stored version is not asked for again.
        CMediaFileList list;
        list.AddFileToList(L"/DCIM/IMG_1.JPG",
                           CMediaFile(std::wstring(L"IMG_1.JPG"), kStoredDate, kPhotoFile, 0));
        CMediaFileList missing;
        ASSERT_EQ(result::kOk,
                  CFileSurveyor::Instance()->CheckFileListPresence(m_device, list, missing));
        EXPECT_TRUE(missing.empty());

        // Once the newer version arrives whole, the stored one moves aside.
        fs::remove(tmp);
        ASSERT_EQ(result::kOk,
                  Receive(Upload("IMG_1.JPG", kPhotoFile, kNewDate, bytes.size(), DigestOf(bytes)),
                          bytes));
        // Only this successful upload moves the stored version aside, to the dated name.
        EXPECT_EQ(bytes, ReadFile(target));
        EXPECT_EQ("older", ReadFile(aside));
    }
}

TEST_F(ReceptionTest, InterruptedUploadResumesFromItsTmp) {
    const std::string bytes = SampleBytes(1000000, 'r');
    const CTransferMediaFileInfo first =
        Upload("clip.MOV", kVideoFile, kStoredDate, bytes.size(), DigestOf(bytes));
    // Both the connection error and a plain failure from the connection keep the 400000 bytes
    // received so far.
    for (int failure : {result::kConnectionError, result::kFailed}) {
        SCOPED_TRACE(failure);
        fs::remove_all(Anna() / "Video");
        CMemoryConnection broken(m_device, bytes, 65536, 400000, failure);
        EXPECT_EQ(failure, Receive(first, broken));
        const fs::path tmp = TmpOf(Anna() / "Video" / "clip.MOV");
        // The "_tmp" holds exactly the bytes delivered before the failure (failAfter is 400000).
        ASSERT_EQ(400000u, fs::file_size(tmp));

        CMediaFileList list;
        list.AddFileToList(L"/v/clip.MOV",
                           CMediaFile(std::wstring(L"clip.MOV"), kStoredDate, kVideoFile, 0));
        CMediaFileList missing;
        ASSERT_EQ(result::kOk,
                  CFileSurveyor::Instance()->CheckFileListPresence(m_device, list, missing));
        ASSERT_EQ(1u, missing.size());
        // The presence check reports the size of the "_tmp" as lastReceivedByte, which is the
        // offset the device must resume from.
        const unsigned long long offset = missing.begin()->second.lastReceivedByte;
        ASSERT_EQ(400000u, offset);

        const std::string rest = bytes.substr(offset);
        // On a resume, packetSize counts only the remaining 600000 bytes, while the digest still
        // covers the whole 1000000-byte file.
        EXPECT_EQ(result::kOk, Receive(Upload("clip.MOV", kVideoFile, kStoredDate, rest.size(),
                                              DigestOf(bytes), offset),
                                       rest));
        EXPECT_EQ(bytes, ReadFile(Anna() / "Video" / "clip.MOV"));
        EXPECT_FALSE(fs::exists(tmp));
    }
}

// A "_tmp" an earlier version left resumes when it carries the server's
// mark; an unmarked one of that name is the device's own file, and the
// upload of the file it seems to belong to starts afresh beside it.
TEST_F(ReceptionTest, EarlierFormTmpResumesOnlyWhenMarked) {
    const std::string bytes = SampleBytes(300000, 'e');
    const fs::path photos = Anna() / "Photo";
    // A "_tmp" name formed as the file name plus "_tmp", holding the first 100000 bytes of the
    // upload.
    const fs::path earlier = photos / "old.JPG_tmp";
    WriteFile(earlier, bytes.substr(0, 100000));
    {
        // The mark is set through a read-only descriptor. If the file system refuses it, the test
        // cannot run and is skipped.
        const utils::CUniqueFd fd(::open(earlier.c_str(), O_RDONLY | O_CLOEXEC));
        if (!storage::MarkUploadTmp(fd.Get(), "old.JPG_tmp")) {
            GTEST_SKIP() << "this file system holds no mark";
        }
    }
    // Same naming form but unmarked, so it must count as an ordinary file of the device.
    WriteFile(photos / "own.JPG_tmp", "the device's own");
    const auto offsetOf = [this](const wchar_t* name) {
        CMediaFileList list;
        list.AddFileToList(name, CMediaFile(std::wstring(name), kStoredDate, kPhotoFile, 0));
        CMediaFileList missing;
        EXPECT_EQ(result::kOk,
                  CFileSurveyor::Instance()->CheckFileListPresence(m_device, list, missing));
        // ~0ULL is returned when the list does not hold exactly one missing entry, so an absent or
        // duplicated entry fails the expectation.
        return missing.size() == 1 ? missing.begin()->second.lastReceivedByte : ~0ULL;
    };
    // The marked file offers its 100000 bytes for a resume; the unmarked one offers 0.
    EXPECT_EQ(100000u, offsetOf(L"old.JPG"));
    EXPECT_EQ(0u, offsetOf(L"own.JPG"));
    const std::string rest = bytes.substr(100000);
    EXPECT_EQ(result::kOk, Receive(Upload("old.JPG", kPhotoFile, kStoredDate, rest.size(),
                                          DigestOf(bytes), 100000),
                                   rest));
    EXPECT_EQ(bytes, ReadFile(photos / "old.JPG"));
    // Once placed, the resumed earlier-form "_tmp" is gone.
    EXPECT_FALSE(fs::exists(earlier));
    // The fresh upload of own.JPG leaves the unmarked own.JPG_tmp with its content.
    EXPECT_EQ(result::kOk,
              Receive(Upload("own.JPG", kPhotoFile, kStoredDate, 3, DigestOf("own")), "own"));
    EXPECT_EQ("own", ReadFile(photos / "own.JPG"));
    EXPECT_EQ("the device's own", ReadFile(photos / "own.JPG_tmp"));
}

// A "_tmp" that already holds all 4096 bytes is resumed at offset 4096 with packetSize 0. The file
// is checked against the digest and placed without a single read from the connection (Steps()
// stays 0).
TEST_F(ReceptionTest, CompleteTmpWithZeroBytesIsCheckedAndPlaced) {
    const std::string bytes = SampleBytes(4096, 'z');
    WriteFile(TmpOf(Anna() / "Photo" / "a.JPG"), bytes);
    CMemoryConnection connection(m_device, "");
    EXPECT_EQ(result::kOk, Receive(Upload("a.JPG", kPhotoFile, kStoredDate, 0, DigestOf(bytes),
                                          bytes.size()),
                                   connection));
    EXPECT_EQ(0, connection.Steps());
    EXPECT_EQ(bytes, ReadFile(Anna() / "Photo" / "a.JPG"));
}

TEST_F(ReceptionTest, LateDigestKeepsTheTmpUntilEndFileReceive) {
    const std::string bytes = SampleBytes(70000, 'l');
    const fs::path tmp = TmpOf(Anna() / "Photo" / "late.JPG");
    // The hash "0" leaves the digest for later. All 70000 bytes stay in the "_tmp" and nothing is
    // placed yet.
    ASSERT_EQ(result::kOk,
              Receive(Upload("late.JPG", kPhotoFile, kStoredDate, bytes.size(), "0"), bytes));
    EXPECT_EQ(bytes, ReadFile(tmp));
    EXPECT_FALSE(fs::exists(Anna() / "Photo" / "late.JPG"));

    CFileSurveyor* surveyor = CFileSurveyor::Instance();
    // EndFileReceive is sent with packetSize 0 and carries the digest that the upload left out.
    const auto end = [&](const std::string& hash) {
        return surveyor->EndFileReceive(Upload("late.JPG", kPhotoFile, kStoredDate, 0, hash),
                                        m_device);
    };
    // A matching digest places the file and stamps it with the upload date, just as an upload with
    // its digest would.
    EXPECT_EQ(result::kOk, end(DigestOf(bytes)));
    EXPECT_EQ(bytes, ReadFile(Anna() / "Photo" / "late.JPG"));
    EXPECT_EQ(kStoredTime, fs::last_write_time(Anna() / "Photo" / "late.JPG"));
    EXPECT_FALSE(fs::exists(tmp));
    // A second end finds no "_tmp" any more.
    EXPECT_EQ(result::kFilesystemError, end(DigestOf(bytes)));

    ASSERT_EQ(result::kOk,
              Receive(Upload("late2.JPG", kPhotoFile, kStoredDate, bytes.size(), "0"), bytes));
    // A digest that does not match at the end discards the "_tmp" instead of keeping it.
    EXPECT_EQ(result::kChecksumMismatch,
              surveyor->EndFileReceive(
                  Upload("late2.JPG", kPhotoFile, kStoredDate, 0, std::string(64, '1')), m_device));
    EXPECT_FALSE(fs::exists(TmpOf(Anna() / "Photo" / "late2.JPG")));
    // EndFileReceive refuses a path that climbs out, as uploads do.
    EXPECT_EQ(result::kFilesystemError,
              surveyor->EndFileReceive(Upload("../../x", kCustomFile, kStoredDate, 0, "0"),
                                       m_device));
}

// The stored IMG_1.JPG ("old version", kStoredDate) makes way for the upload. A different date
// moves it aside under its date, and the same date gives it a " - Copy" name. A taken name gets
// another " - Copy" on top. In the Sync Folder, a priority-0 device replaces the file outright.
TEST_F(ReceptionTest, EarlierVersionsAreKeptUnderFreeNames) {
    struct Case {
        const char* name;
        int type;
        SyncPriority priority;
        const char* folder;
        const char* date;                // of the upload
        std::vector<std::string> extra;  // names that exist already
        std::set<std::string> expected;  // the folder's files afterwards
    };
    // Priorities are built from their numbers; 0 and 1 are the only two these tests use.
    const SyncPriority p0 = static_cast<SyncPriority>(0);
    const SyncPriority p1 = static_cast<SyncPriority>(1);
    const Case kCases[] = {
        {"other date moves aside with its date", kPhotoFile, p1, "Photo", kNewDate, {},
         {"IMG_1.JPG", "IMG_1 - 20240131_123456.JPG"}},
        {"same date becomes a copy", kPhotoFile, p1, "Photo", kStoredDate, {},
         {"IMG_1.JPG", "IMG_1 - Copy.JPG"}},
        {"taken date name gets a copy name", kPhotoFile, p1, "Photo", kNewDate,
         {"IMG_1 - 20240131_123456.JPG"},
         {"IMG_1.JPG", "IMG_1 - 20240131_123456.JPG", "IMG_1 - 20240131_123456 - Copy.JPG"}},
        {"taken copy name gets another", kPhotoFile, p1, "Photo", kStoredDate, {"IMG_1 - Copy.JPG"},
         {"IMG_1.JPG", "IMG_1 - Copy.JPG", "IMG_1 - Copy - Copy.JPG"}},
        {"sync folder of a priority-0 device replaces", kSyncFolderFile, p0, "Sync Folder",
         kNewDate, {}, {"IMG_1.JPG"}},
        {"sync folder of a priority-1 device moves aside", kSyncFolderFile, p1, "Sync Folder",
         kNewDate, {}, {"IMG_1.JPG", "IMG_1 - 20240131_123456.JPG"}},
    };
    const std::string bytes = "new version";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = Anna() / c.folder;
        fs::remove_all(folder);
        // The stored version is stamped with kStoredTime, so its aside name becomes "IMG_1 -
        // 20240131_123456.JPG".
        WriteFile(folder / "IMG_1.JPG", "old version");
        fs::last_write_time(folder / "IMG_1.JPG", kStoredTime);
        for (const std::string& name : c.extra) {
            WriteFile(folder / name, "kept " + name);
        }
        // The fixture's device is copied so that only the priority changes from one case to the
        // next.
        CSyncDevice device = m_device;
        device.priority = c.priority;
        CMemoryConnection connection(device, bytes);
        ASSERT_EQ(result::kOk, Receive(Upload("IMG_1.JPG", c.type, c.date, bytes.size(),
                                              DigestOf(bytes)),
                                       connection));
        // All names in the folder are compared, so a leftover "_tmp" or an extra copy would fail
        // the case.
        std::set<std::string> names;
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            names.insert(it->path().filename().string());
        }
        EXPECT_EQ(c.expected, names);
        EXPECT_EQ(bytes, ReadFile(folder / "IMG_1.JPG"));
        // Files already holding the taken names must keep their content; only the stored IMG_1.JPG
        // may move.
        for (const std::string& name : c.extra) {
            EXPECT_EQ("kept " + name, ReadFile(folder / name));
        }
    }
}

// A connection's uploads into one folder reuse the folder opened for the
// first; whatever moved or removed it meanwhile, the next upload lands where
// the storage says the device's folder is now.
TEST_F(ReceptionTest, NextUploadFollowsTheDeviceFolderAsItIsNow) {
    // A second storage folder, used by the case that changes where the storage is.
    const fs::path elsewhere = m_root / "Elsewhere";
    struct Case {
        const char* name;
        std::function<void()> change;  // between the first and second upload
        fs::path storage;              // where the second upload must land
        std::string tmp;               // a partial upload the change left there
    };
    const Case kCases[] = {
        {"deleted from outside", [this] { fs::remove_all(Anna()); }, m_store, ""},
        {"replaced from outside with a partial upload in it",
         [this] {
             fs::remove_all(Anna() / "Photo");
             WriteFile(TmpOf(Anna() / "Photo" / "second.JPG"), "seco");
         },
         m_store, "seco"},
        {"unlinked with its files kept",
         [this] {
             ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->UnlinkDevice(m_device, false));
         },
         m_store, ""},
        {"renamed from outside",
         [this] { fs::rename(Anna() / "Photo", Anna() / "Photo by hand"); }, m_store, ""},
        {"device folder renamed from outside",
         [this] { fs::rename(Anna(), m_store / "Anna's old phone"); }, m_store, ""},
        {"renamed for a new device name",
         [] { ASSERT_TRUE(CFileSurveyor::Instance()->RenameDevice(L"Anna", L"Berta")); },
         m_store, ""},
        {"storage folder changed",
         [&] { CFileSurveyor::Instance()->SetMainFolder(elsewhere); }, elsewhere, ""},
    };
    const std::string bytes = "second upload";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both storage folders are recreated for each case, because the changes move, unlink or
        // remove them.
        for (const fs::path& folder : {m_store, elsewhere}) {
            fs::remove_all(folder);
            ASSERT_TRUE(test_support::UseNewStorageFolder(folder));
        }
        // Every case makes its first upload into Store, so a connection has that folder open
        // before the change.
        CFileSurveyor::Instance()->SetMainFolder(m_store);
        ASSERT_EQ(result::kOk, Receive(Upload("first.JPG", kPhotoFile, kStoredDate, 5,
                                              DigestOf("first")),
                                       "first"));
        c.change();
        // Only the bytes missing from the case's partial upload are sent; without one, the whole
        // 13 bytes are sent.
        const std::string rest = bytes.substr(c.tmp.size());
        ASSERT_EQ(result::kOk, Receive(Upload("second.JPG", kPhotoFile, kStoredDate, rest.size(),
                                              DigestOf(bytes), c.tmp.size()),
                                       rest));
        EXPECT_EQ(bytes, ReadFile(c.storage / "Anna" / "Photo" / "second.JPG"));
        // Exactly one second.JPG may exist below the scratch folder, so an upload into the folder
        // opened before the change would show up as a second copy.
        size_t copies = 0;
        for (fs::recursive_directory_iterator it(m_root), end; it != end; ++it) {
            copies += it->path().filename() == "second.JPG" ? 1 : 0;
        }
        EXPECT_EQ(1u, copies);
    }
    // The surveyor is reached through Instance(), and the last case left it pointing at Elsewhere,
    // so it is pointed back at Store.
    CFileSurveyor::Instance()->SetMainFolder(m_store);
}

TEST_F(ReceptionTest, TargetInProgressOnAnotherConnectionIsRefused) {
    const std::string bytes = SampleBytes(20000, 'c');
    const fs::path target = Anna() / "Photo" / "busy.JPG";
    {
        // Holding a claim on the target stands for an upload of the same file on another
        // connection. While the claim is held, both a new upload and an end of upload are refused,
        // and neither a file nor a "_tmp" appears.
        storage::CUploadClaim other(target);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(result::kFilesystemError,
                  Receive(Upload("busy.JPG", kPhotoFile, kStoredDate, bytes.size(), DigestOf(bytes)),
                          bytes));
        EXPECT_EQ(result::kFilesystemError,
                  CFileSurveyor::Instance()->EndFileReceive(
                      Upload("busy.JPG", kPhotoFile, kStoredDate, 0, DigestOf(bytes)), m_device));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(TmpOf(Anna() / "Photo" / "busy.JPG")));
    }
    // Once the claim is released at the end of the scope, the same upload succeeds.
    EXPECT_EQ(result::kOk,
              Receive(Upload("busy.JPG", kPhotoFile, kStoredDate, bytes.size(), DigestOf(bytes)),
                      bytes));
}

TEST_F(ReceptionTest, FailedWriteKeepsTheTmpAndTheStreamInStep) {
    const std::string bytes = SampleBytes(300000, 'f');
    int code = 0;
    {
        // Writes stop at 100000 bytes. The Receive helper still checks that all 300000 bytes were
        // read, so the stream stays in step after the failure.
        const CFileSizeLimit limit(100000);
        code = Receive(Upload("big.JPG", kPhotoFile, kStoredDate, bytes.size(), DigestOf(bytes)),
                       bytes);
    }

    EXPECT_EQ(result::kFilesystemError, code);
    EXPECT_FALSE(fs::exists(Anna() / "Photo" / "big.JPG"));
    // The "_tmp" keeps exactly the bytes that were written, ready for a resume from 100000.
    EXPECT_EQ(100000u, fs::file_size(TmpOf(Anna() / "Photo" / "big.JPG")));
}

// In the expected result, same.JPG matches by date and is not asked for. other.JPG has another
// date and new.JPG is absent, so both are asked for from 0. partial.JPG is asked for from 5, the
// size of its "_tmp" "12345". The custom entry "../x" is left out altogether.
TEST_F(ReceptionTest, FileListPresenceReportsWhatIsMissing) {
    WriteFile(Anna() / "Photo" / "same.JPG", "s");
    fs::last_write_time(Anna() / "Photo" / "same.JPG", kStoredTime);
    WriteFile(Anna() / "Photo" / "other.JPG", "o");
    fs::last_write_time(Anna() / "Photo" / "other.JPG", kStoredTime);
    WriteFile(TmpOf(Anna() / "Photo" / "partial.JPG"), "12345");
    CMediaFileList list;
    const auto add = [&list](const std::wstring& key, const std::wstring& raw, const char* date) {
        list.AddFileToList(key, CMediaFile(raw, date, kPhotoFile, 0));
    };
    add(L"/a/same.JPG", L"same.JPG", kStoredDate);
    add(L"/a/other.JPG", L"other.JPG", kNewDate);
    add(L"/a/new.JPG", L"new.JPG", kStoredDate);
    add(L"/a/partial.JPG", L"partial.JPG", kStoredDate);
    // This entry is keyed "/a/evil" and typed custom, so it cannot be taken for one of the photo
    // entries.
    list.AddFileToList(L"/a/evil", CMediaFile(std::wstring(L"../x"), kStoredDate, kCustomFile, 0));

    CMediaFileList missing;
    ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->CheckFileListPresence(m_device, list, missing));
    std::map<std::wstring, unsigned long long> offsets;
    for (const auto& entry : missing) {
        offsets[entry.first] = entry.second.lastReceivedByte;
    }
    const std::map<std::wstring, unsigned long long> expected = {
        {L"/a/new.JPG", 0}, {L"/a/other.JPG", 0}, {L"/a/partial.JPG", 5}};
    EXPECT_EQ(expected, offsets);

    // A device without a folder yet lacks every file, but the entry that
    // leaves the device folder is left out all the same, in both lists.
    CSyncDevice stranger(L"Nobody", "02:00:00:00:00:0b");
    missing.clear();
    ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->CheckFileListPresence(stranger, list, missing));
    std::set<std::wstring> keys;
    for (const auto& entry : missing) {
        keys.insert(entry.first);
    }
    const std::set<std::wstring> safeKeys = {L"/a/new.JPG", L"/a/other.JPG", L"/a/partial.JPG",
                                             L"/a/same.JPG"};
    EXPECT_EQ(safeKeys, keys);
    // The priority-0 balance list must also leave out the climbing entry while it lists the other
    // four.
    stranger.priority = static_cast<SyncPriority>(0);
    CBalancedFileList balanced;
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->BalanceFileList(stranger, CBalanceInfo{}, list, balanced));
    EXPECT_EQ(safeKeys.size(), balanced.size());
    for (const CBalancedFile& file : balanced) {
        EXPECT_NE("../x", file.file.filePath.string());
    }

    // A regular file where the device folder would be is a file system error, not a device with
    // nothing stored.
    WriteFile(m_store / "Plain", "not a folder");
    CSyncDevice plain(L"Plain", "02:00:00:00:00:0c");
    missing.clear();
    EXPECT_EQ(result::kFilesystemError,
              CFileSurveyor::Instance()->CheckFileListPresence(plain, list, missing));
}

// Where the storage was, an unmounted disk leaves an empty mount point: the
// lists must say the storage is not there (103), never that nothing is
// stored, which would make a device send everything again and a priority-1
// device take its Sync Folder for deleted; nothing is made or deleted.
TEST_F(ReceptionTest, ListsOfAStorageThatIsNotThereAnswer103) {
    WriteFile(Anna() / "Sync Folder" / "notes.txt", "notes");
    WriteFile(Anna() / "Photo" / "IMG_1.JPG", "photo");
    CMediaFileList list;
    list.AddFileToList(L"/a/IMG_1.JPG",
                       CMediaFile(std::wstring(L"IMG_1.JPG"), kStoredDate, kPhotoFile, 0));
    // Renaming the storage away and creating an empty folder at its path gives the surveyor what
    // an unmounted disk would leave.
    const fs::path away = m_root / "Away";
    fs::rename(m_store, away);
    fs::create_directories(m_store);  // the empty mount point
    CFileSurveyor* surveyor = CFileSurveyor::Instance();
    ASSERT_FALSE(surveyor->MainFolderExists());

    CMediaFileList missing;
    EXPECT_EQ(result::kStorageNotFound, surveyor->CheckFileListPresence(m_device, list, missing));
    EXPECT_TRUE(missing.empty());
    // Both priorities must report the storage missing with an empty list. For priority 1 an empty
    // answer would read as a Sync Folder with everything deleted.
    for (const int priority : {0, 1}) {
        SCOPED_TRACE(priority);
        CSyncDevice device = m_device;
        device.priority = static_cast<SyncPriority>(priority);
        CBalancedFileList out;
        EXPECT_EQ(result::kStorageNotFound,
                  surveyor->BalanceFileList(device, CBalanceInfo{}, CMediaFileList(), out));
        EXPECT_TRUE(out.empty());
    }
    const std::string bytes = "upload";
    // The upload must fail, and Store must stay empty, so receiving creates no device folder on
    // the bare mount point.
    EXPECT_NE(result::kOk,
              Receive(Upload("IMG_2.JPG", kPhotoFile, kStoredDate, bytes.size(), DigestOf(bytes)),
                      bytes));
    EXPECT_TRUE(fs::is_empty(m_store));
    EXPECT_EQ("notes", ReadFile(away / "Anna" / "Sync Folder" / "notes.txt"));

    fs::remove(m_store);
    fs::rename(away, m_store);
    ASSERT_TRUE(surveyor->MainFolderExists());
    missing.clear();
    EXPECT_EQ(result::kOk, surveyor->CheckFileListPresence(m_device, list, missing));
    EXPECT_EQ(1u, missing.size());  // stored with another date
}

// A priority-0 device's list decides the Sync Folder. Stored files it no longer lists (drop1.txt,
// sub/drop2.txt) are deleted, while hidden names, a "_tmp" and files inside a hidden folder stay.
// The device is asked only for new files and for files whose dates differ.
TEST_F(ReceptionTest, PriorityZeroSyncFolderDeletesOnlyWhatTheDeviceDropped) {
    const fs::path sync = Anna() / "Sync Folder";
    // The "_tmp" name is built with the same function the storage uses, so it is recognised as a
    // partial upload rather than as a dropped file.
    const std::string half = storage::UploadTmpName("half.txt");
    for (const std::string& name : {std::string("keep.txt"), std::string("drop1.txt"),
                                    std::string("sub/drop2.txt"), std::string("sub/keep2.txt"),
                                    std::string(".hidden"), half, std::string(".dir/inside.txt")}) {
        WriteFile(sync / name, name);
        fs::last_write_time(sync / name, kStoredTime);
    }
    CMediaFileList list;
    const auto add = [&list](const std::wstring& raw, const char* date) {
        list.AddFileToList(L"/d/" + raw, CMediaFile(raw, date, kSyncFolderFile, 0));
    };
    // keep.txt has the stored date and is neither asked for nor deleted; sub/keep2.txt has another
    // date and is asked for; new.txt is not stored and is asked for.
    add(L"keep.txt", kStoredDate);
    add(L"sub/keep2.txt", kNewDate);
    add(L"new.txt", kStoredDate);
    CSyncDevice device = m_device;
    device.priority = static_cast<SyncPriority>(0);
    CBalancedFileList out;
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->BalanceFileList(device, CBalanceInfo{}, list, out));
    std::set<std::string> wanted;
    for (const CBalancedFile& file : out) {
        wanted.insert(file.file.filePath.string());
    }
    EXPECT_EQ((std::set<std::string>{"new.txt", "sub/keep2.txt"}), wanted);
    const std::set<std::string> left = FilesBelowRoot();
    const std::set<std::string> expected = {
        "Store/Anna/Sync Folder/keep.txt", "Store/Anna/Sync Folder/sub/keep2.txt",
        "Store/Anna/Sync Folder/.hidden", "Store/Anna/Sync Folder/" + half,
        "Store/Anna/Sync Folder/.dir/inside.txt"};
    EXPECT_EQ(expected, left);
}

// For a priority-1 device, the balance list holds every stored Sync Folder file, with its size,
// digest and date, whatever the device sent. Hidden files and "_tmp" files are left out.
TEST_F(ReceptionTest, PriorityOneSyncFolderListsEveryStoredFile) {
    const fs::path sync = Anna() / "Sync Folder";
    WriteFile(sync / "a.txt", "alpha");
    WriteFile(sync / "deep" / "b.txt", "beta!");
    WriteFile(sync / ".hidden", "h");
    WriteFile(TmpOf(sync / "c.txt"), "c");
    fs::last_write_time(sync / "a.txt", kStoredTime);
    CMediaFileList list;
    // An entry of an unrelated type in the device's list adds nothing to the result.
    list.AddFileToList(L"/x", CMediaFile(std::wstring(L"unrelated"), kStoredDate, 128, 0));
    CBalancedFileList out;
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->BalanceFileList(m_device, CBalanceInfo{}, list, out));
    // Keyed by relative path, so a file listed twice would appear once and fail the comparison
    // against the two expected entries.
    std::map<std::string, std::pair<unsigned long long, std::string>> seen;
    for (const CBalancedFile& file : out) {
        seen[file.file.filePath.string()] = {file.fileSize, file.hash};
        EXPECT_EQ(kSyncFolderFile, file.file.fileType);
    }
    const std::map<std::string, std::pair<unsigned long long, std::string>> expected = {
        {"a.txt", {5, DigestOf("alpha")}}, {"deep/b.txt", {5, DigestOf("beta!")}}};
    EXPECT_EQ(expected, seen);
    for (const CBalancedFile& file : out) {
        if (file.file.filePath == "a.txt") {
            // The listed date comes from the stored file's modification time, set to kStoredTime
            // above.
            EXPECT_EQ(kStoredDate, file.file.lastModDate.ToStr(CSyncDate::GeneralMask));
            EXPECT_EQ(sync / "a.txt", file.fullPath);
        }
    }
    // Nothing was deleted: the device's list is not consulted.
    EXPECT_TRUE(fs::exists(sync / "a.txt"));
}

}  // namespace
