// A paired device uploads over real loopback sockets through the real
// listener and connection handler: the file list with resume offsets, raw
// file bytes, the completed sync, the late digest and the Sync Folder
// exchange, and the refusals that must keep the connection in step.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "ConnectionTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "foundation/WorkSlots.h"
#include "protocol/CommandId.h"
#include "server/CServerConnection.h"
#include "server/ConnType.h"
#include "server/EventDispatcher.h"
#include "store/CFileHashes.h"
#include "store/CSettingsManager.h"
#include "store/detail/CResumeDownload.h"
#include "store/UploadTmpName.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FileContents.h"

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

namespace {

using test_support::ReadWholeFile;

// Where the bytes of an upload to `target` wait until it is placed.
fs::path TmpOf(const fs::path& target) { return CResumeDownload::GetTmpPath(target); }

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kMac[] = "02:11:22:33:44:55";
const char kDate[] = "2024-01-31 12:34:56";
constexpr long kTime = 1706704496;
const char kLaterDate[] = "2024-03-01 10:00:00";

std::string Digest(const std::string& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// A real JPEG of a small gradient.
std::string MakeJpeg(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 256),
                                                  static_cast<uchar>(y % 256),
                                                  static_cast<uchar>((x * y) % 256));
        }
    }
    std::vector<uchar> encoded;
    EXPECT_TRUE(cv::imencode(".jpg", image, encoded));
    return std::string(encoded.begin(), encoded.end());
}

std::string Pattern(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

struct ListEntry {
    std::string absolute;
    std::string relative;
    std::string date;
    int type;
};

std::string FileListBody(const std::vector<ListEntry>& files) {
    std::string body = std::string(kDeclaration) + "<Root><FileList>";
    for (const ListEntry& f : files) {
        body += "<File absolutepath=\"" + f.absolute + "\" relativepath=\"" + f.relative +
                "\" lastmoddate=\"" + f.date + "\" filetype=\"" + std::to_string(f.type) +
                "\" lastreceivedbyte=\"0\"/>";
    }
    return body + "</FileList></Root>";
}

// `size` empty: the attribute is left out.
std::string TransferBody(const std::string& relative, int type, const std::string& date,
                         const std::string& size, const std::string& hash,
                         unsigned long long offset) {
    std::string info = "<TransferInfo hash=\"" + hash + "\"";
    if (!size.empty()) {
        info += " packetsize=\"" + size + "\"";
    }
    return std::string(kDeclaration) + "<Root>" + info + "/><File relativepath=\"" + relative +
           "\" lastmoddate=\"" + date + "\" filetype=\"" + std::to_string(type) +
           "\" lastreceivedbyte=\"" + std::to_string(offset) + "\"/></Root>";
}

// Every File element's attribute `name` of a list reply, in order.
std::vector<std::string> Attributes(const std::string& body, const std::string& name) {
    std::vector<std::string> values;
    const std::string key = " " + name + "=\"";
    for (size_t at = body.find("<File "); at != std::string::npos;
         at = body.find("<File ", at + 1)) {
        const size_t end = body.find('>', at);
        const size_t start = body.find(key, at);
        if (start == std::string::npos || start > end) {
            values.emplace_back();
            continue;
        }
        const size_t valueStart = start + key.size();
        values.push_back(body.substr(valueStart, body.find('"', valueStart) - valueStart));
    }
    return values;
}

unsigned Mode(const fs::path& file) {
    return static_cast<unsigned>(fs::status(file).permissions()) & 0777u;
}

class UploadCommandsTest : public connection_test::CoreConnectionTest {
protected:
    void SetUp() override {
        CoreConnectionTest::SetUp();
        // The cache file is bound once per process; every test of this
        // binary that binds it uses the same file.
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg"))));
    }

    void Pair(CDeviceTestClient& device, const std::wstring& name = L"Phone",
              int priority = 1) {
        ConnectAndHandshake(device, eConnSync);
        std::string body = CDeviceTestClient::AuthorisationBody(name, kMac, m_core->GetPINCode());
        const std::string from = "priority=\"1\"";
        body.replace(body.find(from), from.size(), "priority=\"" + std::to_string(priority) + "\"");
        DeviceMessage reply;
        ASSERT_TRUE(device.Request(eAuthorise, body, &reply));
        ASSERT_EQ(0, reply.code);
    }

    // One 2005 with `bytes` behind it; the reply code, -1 when none came.
    static int Upload(CDeviceTestClient& device, const std::string& relative, int type,
                      const std::string& date, const std::string& bytes, const std::string& hash,
                      unsigned long long offset = 0) {
        if (!device.Send(eRecvMediaFile, TransferBody(relative, type, date,
                                                      std::to_string(bytes.size()), hash, offset)) ||
            !device.SendRaw(bytes.data(), bytes.size())) {
            return -1;
        }
        DeviceMessage reply;
        return device.ReadReply(&reply) ? reply.code : -1;
    }

    // The 2004 reply for one file.
    static DeviceMessage CheckList(CDeviceTestClient& device, const std::vector<ListEntry>& files) {
        DeviceMessage reply;
        EXPECT_TRUE(device.Request(eCheckMediaFilesList, FileListBody(files), &reply));
        return reply;
    }

    fs::path Phone() const { return m_storage / "Phone"; }

    // Every file below the application folder that is not in the storage
    // folder and was not there before the test, so uploads that climb out
    // would show.
    std::set<std::string> FilesOutsideStorage() const {
        std::set<std::string> files;
        const fs::path home(ApplicationFolder());
        for (fs::recursive_directory_iterator it(home.parent_path()), end; it != end; ++it) {
            const fs::path p = it->path();
            if (p.string().rfind(m_storage.string(), 0) == 0) {
                it.disable_recursion_pending();
                continue;
            }
            if (p.filename() == "x" || p.filename() == "evil") {
                files.insert(p.string());
            }
        }
        return files;
    }
};

TEST_F(UploadCommandsTest, PairedDeviceUploadsARealJpegEndToEnd) {
    CDeviceTestClient device;
    Pair(device);
    const std::string jpeg = MakeJpeg(640, 480);
    const std::string digest = Digest(jpeg);
    const ListEntry entry{"/DCIM/IMG_0001.JPG", "DCIM/IMG_0001.JPG", kDate, kPhotoFile};

    DeviceMessage list = CheckList(device, {entry});
    EXPECT_EQ(0, list.code);
    EXPECT_EQ(std::vector<std::string>{"DCIM/IMG_0001.JPG"}, Attributes(list.body, "relativepath"));
    EXPECT_EQ(std::vector<std::string>{"0"}, Attributes(list.body, "lastreceivedbyte"));

    ASSERT_EQ(0, Upload(device, entry.relative, kPhotoFile, kDate, jpeg, digest));
    const fs::path stored = Phone() / "Photo" / "IMG_0001.JPG";
    EXPECT_EQ(jpeg, ReadWholeFile(stored));
    EXPECT_EQ(kTime, fs::last_write_time(stored));
    EXPECT_EQ(0644u, Mode(stored));
    EXPECT_FALSE(fs::exists(TmpOf(Phone() / "Photo" / "IMG_0001.JPG")));
    EXPECT_FALSE(cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR).empty());

    DeviceMessage done;
    ASSERT_TRUE(device.Request(eSyncIsCompleted,
                               std::string(kDeclaration) + "<Root><SyncDate date=\"" + kLaterDate +
                                   "\"/></Root>",
                               &done));
    EXPECT_EQ(0, done.code);
    const std::string cache = ReadWholeFile(GenerateLocalFileFullName("hashes.cfg"));
    EXPECT_NE(std::string::npos, cache.find(digest));
    EXPECT_NE(std::string::npos, cache.find("Photo/IMG_0001.JPG"));
    EXPECT_EQ(kLaterDate, CSettingsManager::GetDeviceByMAC(kMac).lastSync.ToStr("%Y-%m-%d %H:%M:%S"));

    // Stored now: the next list leaves it out.
    list = CheckList(device, {entry});
    EXPECT_EQ(0, list.code);
    EXPECT_TRUE(Attributes(list.body, "relativepath").empty());
}

TEST_F(UploadCommandsTest, InterruptedUploadResumesFromTheReportedOffset) {
    const std::string bytes = Pattern(3 * 1024 * 1024 + 12345);
    const size_t half = bytes.size() / 2;
    const ListEntry entry{"/v/clip.MOV", "clip.MOV", kDate, kVideoFile};
    {
        CDeviceTestClient device;
        Pair(device);
        ASSERT_TRUE(device.Send(eRecvMediaFile,
                                TransferBody("clip.MOV", kVideoFile, kDate,
                                             std::to_string(bytes.size()), Digest(bytes), 0)));
        ASSERT_TRUE(device.SendRaw(bytes.data(), half));
    }  // the phone goes away half way

    // The server notices the closed socket on its next receive; until its
    // connection has ended the device cannot pair again on sync.
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
    CDeviceTestClient device;
    Pair(device);
    const DeviceMessage list = CheckList(device, {entry});
    ASSERT_EQ(std::vector<std::string>{std::to_string(half)},
              Attributes(list.body, "lastreceivedbyte"));

    const std::string rest = bytes.substr(half);
    ASSERT_EQ(0, Upload(device, "clip.MOV", kVideoFile, kDate, rest, Digest(bytes), half));
    EXPECT_EQ(bytes, ReadWholeFile(Phone() / "Video" / "clip.MOV"));
    EXPECT_FALSE(fs::exists(TmpOf(Phone() / "Video" / "clip.MOV")));
}

TEST_F(UploadCommandsTest, WrongDigestIsRefusedAndTheConnectionStaysUsable) {
    CDeviceTestClient device;
    Pair(device);
    const std::string bytes = Pattern(500000);
    EXPECT_EQ(result::kChecksumMismatch,
              Upload(device, "a.JPG", kPhotoFile, kDate, bytes, std::string(64, 'e')));
    EXPECT_FALSE(fs::exists(TmpOf(Phone() / "Photo" / "a.JPG")));
    EXPECT_FALSE(fs::exists(Phone() / "Photo" / "a.JPG"));
    EXPECT_EQ(0, Upload(device, "a.JPG", kPhotoFile, kDate, bytes, Digest(bytes)));
    EXPECT_EQ(bytes, ReadWholeFile(Phone() / "Photo" / "a.JPG"));
}

TEST_F(UploadCommandsTest, DeferredDigestIsFinishedByEndFileReceive) {
    CDeviceTestClient device;
    Pair(device);
    const std::string bytes = Pattern(250000);
    ASSERT_EQ(0, Upload(device, "DCIM/late.JPG", kPhotoFile, kDate, bytes, "0"));
    EXPECT_EQ(bytes, ReadWholeFile(TmpOf(Phone() / "Photo" / "late.JPG")));
    EXPECT_FALSE(fs::exists(Phone() / "Photo" / "late.JPG"));

    DeviceMessage reply;
    ASSERT_TRUE(device.Request(
        eEndFileRecv, TransferBody("DCIM/late.JPG", kPhotoFile, kDate, "0", Digest(bytes), 0),
        &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ("DCIM/late.JPG", CDeviceTestClient::ReadAttribute(reply.body, "EndFileReceive", "path"));
    EXPECT_EQ(bytes, ReadWholeFile(Phone() / "Photo" / "late.JPG"));
    EXPECT_FALSE(fs::exists(TmpOf(Phone() / "Photo" / "late.JPG")));

    // Nothing is left to finish.
    ASSERT_TRUE(device.Request(
        eEndFileRecv, TransferBody("DCIM/late.JPG", kPhotoFile, kDate, "0", Digest(bytes), 0),
        &reply));
    EXPECT_EQ(result::kFilesystemError, reply.code);
}

TEST_F(UploadCommandsTest, NewerVersionIsKeptBesideTheOlder) {
    CDeviceTestClient device;
    Pair(device);
    const std::string older = "older version";
    const std::string newer = "newer version";
    ASSERT_EQ(0, Upload(device, "IMG_1.JPG", kPhotoFile, kDate, older, Digest(older)));
    ASSERT_EQ(0, Upload(device, "IMG_1.JPG", kPhotoFile, kLaterDate, newer, Digest(newer)));
    EXPECT_EQ(newer, ReadWholeFile(Phone() / "Photo" / "IMG_1.JPG"));
    EXPECT_EQ(older, ReadWholeFile(Phone() / "Photo" / "IMG_1 - 20240131_123456.JPG"));
}

TEST_F(UploadCommandsTest, TraversalAttemptsCreateNothingOutsideAndKeepTheStreamInStep) {
    CDeviceTestClient device;
    Pair(device);
    struct Case {
        const char* relative;
        int type;
    };
    const Case kCases[] = {
        {"../x", kCustomFile},
        {"../../../x", kSyncFolderFile},
        {"a/..", kCustomFile},
        {"a/../../../evil", kCustomFile},
        {"IMG&#1;.JPG", kPhotoFile},  // control characters, as a device escapes them
        {"dir&#10;name/x", kCustomFile},
        {"tab&#9;.JPG", kSyncFolderFile},
    };
    const std::string bytes = Pattern(300000);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(result::kFilesystemError,
                  Upload(device, c.relative, c.type, kDate, bytes, Digest(bytes)));
    }
    EXPECT_TRUE(FilesOutsideStorage().empty());
    // The refused bytes were consumed: the next upload is read in step.
    EXPECT_EQ(0, Upload(device, "ok.JPG", kPhotoFile, kDate, bytes, Digest(bytes)));
    EXPECT_EQ(bytes, ReadWholeFile(Phone() / "Photo" / "ok.JPG"));
}

TEST_F(UploadCommandsTest, DeviceNamedToClimbOutStoresNothingOutside) {
    CDeviceTestClient device;
    ConnectAndHandshake(device, eConnSync);
    DeviceMessage reply;
    // The name is refused at the authorisation, before any folder is made
    // of it; an upload on that connection stores nothing either.
    ASSERT_TRUE(device.Authorise(L"../x", kMac, m_core->GetPINCode(), &reply));
    EXPECT_EQ(result::kFilesystemError, reply.code);
    const std::string bytes = "abc";
    EXPECT_NE(0, Upload(device, "f.JPG", kPhotoFile, kDate, bytes, Digest(bytes)));
    EXPECT_FALSE(fs::exists(m_storage.parent_path() / "x"));
    EXPECT_TRUE(FilesOutsideStorage().empty());
}

TEST_F(UploadCommandsTest, LinksPlantedInTheDeviceFolderAreNeverFollowed) {
    CDeviceTestClient device;
    Pair(device);
    // What another local user could plant in a device folder: a category
    // folder, a sub-folder and a file that are links to a folder outside.
    const fs::path outside = m_storage.parent_path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "c.MOV") << "keep";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_directory_symlink(outside, Phone() / "Photo");
    fs::create_directories(Phone() / "Custom");
    fs::create_directory_symlink(outside, Phone() / "Custom" / "sub");
    fs::create_directories(Phone() / "Video");
    fs::create_symlink(outside / "c.MOV", Phone() / "Video" / "c.MOV");
    fs::create_directories(Phone() / "Sync Folder");
    fs::create_directory_symlink(outside, Phone() / "Sync Folder" / "docs");
    fs::create_directory_symlink(Phone() / "Sync Folder", Phone() / "Sync Folder" / "loop");
    std::ofstream(Phone() / "Sync Folder" / "mine.txt") << "mine";

    const std::string bytes = Pattern(300000);
    struct Case {
        const char* relative;
        int type;
        int code;
    };
    const Case kCases[] = {
        {"a.JPG", kPhotoFile, result::kFilesystemError},
        {"sub/b.txt", kCustomFile, result::kFilesystemError},
        {"docs/d.txt", kSyncFolderFile, result::kFilesystemError},
        // A link in the file's own place is moved aside, never written to.
        {"c.MOV", kVideoFile, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(c.code, Upload(device, c.relative, c.type, kDate, bytes, Digest(bytes)));
    }
    std::set<std::string> outsideNames;
    for (fs::directory_iterator it(outside), end; it != end; ++it) {
        outsideNames.insert(it->path().filename().string());
    }
    EXPECT_EQ((std::set<std::string>{"c.MOV", "secret.txt"}), outsideNames);
    EXPECT_EQ("keep", ReadWholeFile(outside / "c.MOV"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Phone() / "Video" / "c.MOV")));
    EXPECT_EQ(bytes, ReadWholeFile(Phone() / "Video" / "c.MOV"));

    // The server's Sync Folder list (2008) walks neither link: only the
    // device's own file is offered, and the loop ends the walk at once.
    DeviceMessage reply;
    ASSERT_TRUE(device.Request(eBalanceFilesList, FileListBody({}), &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(std::vector<std::string>{"mine.txt"}, Attributes(reply.body, "relp"));
    // The stream stayed in step through every refusal.
    EXPECT_EQ(0, Upload(device, "ok.TXT", kCustomFile, kDate, bytes, Digest(bytes)));
}

// A date whose hours carry it some 68,000 years on once wrapped back into
// the calendar's 16-bit year: the upload was stored with its time clamped
// to the file system's last year, and every later list asked for it again.
// It is now as unreadable as any other unreadable date.
TEST_F(UploadCommandsTest, ADateBeyondTheLastYearIsReadAsAnUnreadableDate) {
    CDeviceTestClient device;
    Pair(device);
    const std::string bytes = Pattern(1000);
    const fs::path unreadable = Phone() / "Photo" / "unreadable.JPG";
    const int unreadableCode =
        Upload(device, unreadable.filename().string(), kPhotoFile, "not a date", bytes, Digest(bytes));
    ASSERT_TRUE(fs::exists(unreadable));
    for (const char* date : {"2024-01-01 600000000:00:00", "1400-01-01 -600000000:00:00"}) {
        SCOPED_TRACE(date);
        const std::string logged = "Can't parse device Sync time";
        const size_t refused = test_support::CountLogLinesContaining(logged);
        const fs::path file = Phone() / "Photo" / (std::to_string(refused) + ".JPG");
        EXPECT_EQ(unreadableCode,
                  Upload(device, file.filename().string(), kPhotoFile, date, bytes, Digest(bytes)));
        EXPECT_EQ(refused + 1, test_support::CountLogLinesContaining(logged));
        EXPECT_EQ(bytes, ReadWholeFile(file));
        EXPECT_EQ(fs::last_write_time(unreadable), fs::last_write_time(file));
    }
    // Stored once is stored: the next list does not ask for the file again
    // (it did, and each upload it asked for left one more copy beside it).
    for (const char* date : {"not a date", "2024-01-01 600000000:00:00"}) {
        SCOPED_TRACE(date);
        const DeviceMessage list =
            CheckList(device, {{"/DCIM/unreadable.JPG", "unreadable.JPG", date, kPhotoFile}});
        EXPECT_EQ(0, list.code);
        EXPECT_TRUE(Attributes(list.body, "relativepath").empty()) << list.body;
    }
}

TEST_F(UploadCommandsTest, RefusedOffsetKeepsTheStreamInStep) {
    CDeviceTestClient device;
    Pair(device);
    const std::string bytes = Pattern(2 * 1024 * 1024 + 7);
    EXPECT_EQ(result::kResumeOffsetMismatch,
              Upload(device, "r.JPG", kPhotoFile, kDate, bytes, Digest(bytes), 1000));
    EXPECT_FALSE(fs::exists(TmpOf(Phone() / "Photo" / "r.JPG")));
    EXPECT_EQ(0, Upload(device, "r.JPG", kPhotoFile, kDate, bytes, Digest(bytes)));
}

TEST_F(UploadCommandsTest, UploadWithoutASizeIsRefusedAndClosed) {
    CDeviceTestClient device;
    Pair(device);
    DeviceMessage reply;
    ASSERT_TRUE(device.Request(eRecvMediaFile,
                               TransferBody("s.JPG", kPhotoFile, kDate, "", "0", 0), &reply));
    EXPECT_EQ(result::kFilesystemError, reply.code);
    EXPECT_TRUE(device.WaitForServerClose(5000));
    // One bad message must not put the whole server out of space.
    EXPECT_NE(eServerLackOfSpace, m_core->GetServerState());
}

TEST_F(UploadCommandsTest, PriorityZeroSyncFolderDeletesOnlyWhatTheDeviceNoLongerLists) {
    CDeviceTestClient device;
    Pair(device, L"Phone", 0);
    const fs::path sync = Phone() / "Sync Folder";
    for (const std::string& name :
         {std::string("keep.txt"), std::string("gone.txt"), std::string("dir/gone2.txt"),
          std::string(".hidden"), storage::UploadTmpName("part.txt")}) {
        fs::create_directories((sync / name).parent_path());
        std::ofstream(sync / name) << name;
        fs::last_write_time(sync / name, kTime);
    }
    DeviceMessage reply;
    ASSERT_TRUE(device.Request(eBalanceFilesList,
                               FileListBody({{"/s/keep.txt", "keep.txt", kDate, kSyncFolderFile},
                                             {"/s/new.txt", "new.txt", kDate, kSyncFolderFile}}),
                               &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(std::vector<std::string>{"new.txt"}, Attributes(reply.body, "relp"));
    EXPECT_TRUE(fs::exists(sync / "keep.txt"));
    EXPECT_FALSE(fs::exists(sync / "gone.txt"));
    EXPECT_FALSE(fs::exists(sync / "dir" / "gone2.txt"));
    EXPECT_TRUE(fs::exists(sync / ".hidden"));
    EXPECT_TRUE(fs::exists(TmpOf(sync / "part.txt")));

    // The file the device lacks goes up as a Sync Folder upload.
    const std::string bytes = "fresh";
    EXPECT_EQ(0, Upload(device, "new.txt", kSyncFolderFile, kDate, bytes, Digest(bytes)));
    EXPECT_EQ(bytes, ReadWholeFile(sync / "new.txt"));
}

TEST_F(UploadCommandsTest, CompleteAndLateFinishedUploadsAreCountedWhenTheConnectionEnds) {
    connection_test::CRecordingHandler events;
    EventDispatcher::Instance()->setHandler(&events);
    {
        CDeviceTestClient device;
        Pair(device);
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = Pattern(1000 + static_cast<size_t>(i));
            ASSERT_EQ(0, Upload(device, "f" + std::to_string(i) + ".JPG", kPhotoFile, kDate, bytes,
                                Digest(bytes)));
        }
        const std::string late = Pattern(4000);
        ASSERT_EQ(0, Upload(device, "late.JPG", kPhotoFile, kDate, late, "0"));
        // A refused upload counts nothing.
        EXPECT_EQ(result::kChecksumMismatch,
                  Upload(device, "bad.JPG", kPhotoFile, kDate, late, std::string(64, 'a')));
        DeviceMessage reply;
        ASSERT_TRUE(device.Request(
            eEndFileRecv, TransferBody("late.JPG", kPhotoFile, kDate, "0", Digest(late), 0),
            &reply));
        ASSERT_EQ(0, reply.code);
    }
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
    const auto files = events.Files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(L"Phone", files[0].device);
    EXPECT_EQ(4, files[0].count);
}

TEST_F(UploadCommandsTest, UploadLargerThanTheFreeSpaceSetsOutOfSpaceAndCloses) {
    CDeviceTestClient device;
    Pair(device);
    DeviceMessage reply;
    // 2^60 bytes: no volume has that much free, and it is a valid size.
    ASSERT_TRUE(device.Request(eRecvMediaFile,
                               TransferBody("huge.MOV", kVideoFile, kDate,
                                            std::to_string(1ULL << 60), "0", 0),
                               &reply));
    EXPECT_EQ(result::kNotEnoughSpace, reply.code);
    EXPECT_TRUE(device.WaitForServerClose(5000));
    EXPECT_EQ(eServerLackOfSpace, m_core->GetServerState());
    EXPECT_FALSE(fs::exists(TmpOf(Phone() / "Video" / "huge.MOV")));
    m_core->SetServerIsReady();
}

TEST_F(UploadCommandsTest, ListsBeyondTheBoundOrNotXmlEndTheConnection) {
    CServerConnection::SetMaxListEntries(3);
    const std::vector<ListEntry> four = {{"/1", "1.jpg", kDate, kPhotoFile},
                                         {"/2", "2.jpg", kDate, kPhotoFile},
                                         {"/3", "3.jpg", kDate, kPhotoFile},
                                         {"/4", "4.jpg", kDate, kPhotoFile}};
    struct Case {
        const char* name;
        int command;
        std::string body;
        const char* logged;
    };
    const Case kCases[] = {
        {"check list of four", eCheckMediaFilesList, FileListBody(four),
         "CheckMediaFileList List refused: more entries than 3"},
        {"balance list of four", eBalanceFilesList, FileListBody(four),
         "BalanceFileList List refused: more entries than 3"},
        {"check list not XML", eCheckMediaFilesList, "<Root><FileList><File",
         "CheckMediaFileList. Failed to parse incoming data"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t before = test_support::CountLogLinesContaining(c.logged);
        CDeviceTestClient device;
        Pair(device);
        ASSERT_TRUE(device.Send(c.command, c.body));
        EXPECT_TRUE(device.WaitForServerClose(5000));
        // The device leaves the sync list once its connection is gone.
        ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
        EXPECT_EQ(before + 1, test_support::CountLogLinesContaining(c.logged));
    }

    // Up to the bound (a repeated path counts once) the list is answered.
    CDeviceTestClient device;
    Pair(device);
    std::vector<ListEntry> three(four.begin(), four.begin() + 3);
    three.push_back(four[0]);
    const DeviceMessage reply = CheckList(device, three);
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ((std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}),
              Attributes(reply.body, "relativepath"));
    CServerConnection::SetMaxListEntries(CServerConnection::kMaxListEntries);
}

TEST_F(UploadCommandsTest, ALargeBodyWaitsUnreadForItsMemoryUnderPings) {
    // A list long enough to need its share of the large-body memory.
    std::vector<ListEntry> entries;
    std::vector<std::string> names;
    for (int i = 0; entries.size() * 120 < CServerConnection::kUnchargedBodyBytes; ++i) {
        names.push_back("long list entry " + std::to_string(1000 + i) + ".jpg");
        entries.push_back({"/DCIM/" + names.back(), names.back(), kDate, kPhotoFile});
    }
    std::sort(names.begin(), names.end());
    const std::string body = FileListBody(entries);
    ASSERT_GE(body.size(), static_cast<size_t>(CServerConnection::kUnchargedBodyBytes));

    CWorkSlots& memory = CServerConnection::GetBodyMemory();
    CWorkSlots::CHolder held = memory.Acquire(memory.Capacity());
    CDeviceTestClient device;
    Pair(device);
    ASSERT_TRUE(device.Send(eCheckMediaFilesList, body));
    DeviceMessage message;
    ASSERT_TRUE(device.ReadMessage(&message));
    EXPECT_EQ(ePing, message.commandId);  // the device hears from us while it waits
    EXPECT_EQ(device.LastRequestId(), message.requestId);
    EXPECT_TRUE(device.ExpectSilence(500));
    // Its body waits in the socket, not in the server's memory.
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(" bytes (command 2004) waits for memory"));

    held.Release();
    ASSERT_TRUE(device.ReadReply(&message));
    EXPECT_EQ(0, message.code);
    std::vector<std::string> answered = Attributes(message.body, "relativepath");
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(names, answered);
    EXPECT_EQ(0, memory.InUse());

    // A device that goes away while it waits gives its place up, and the
    // memory is never taken for it.
    held = memory.Acquire(memory.Capacity());
    ASSERT_TRUE(device.Send(eCheckMediaFilesList, body));
    ASSERT_TRUE(device.ReadMessage(&message));
    EXPECT_EQ(ePing, message.commandId);
    device.Close();
    EXPECT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(
                      " Connection stopped or gone while its message waited to be read"));
    EXPECT_EQ(memory.Capacity(), memory.InUse());
}

}  // namespace

// A session that ends without its device reporting the sync complete still
// leaves its digests in "hashes.cfg" once the server stops, so a restart
// need not read the files again.
TEST_F(UploadCommandsTest, TheHashCacheIsSavedWhenTheServerStops) {
    const std::string bytes = Pattern(5000);
    {
        CDeviceTestClient device;
        Pair(device);
        ASSERT_EQ(0, Upload(device, "DCIM/stop.JPG", kPhotoFile, kDate, bytes, Digest(bytes)));
    }
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(10000));
    const std::string cache = GenerateLocalFileFullName("hashes.cfg");
    EXPECT_EQ(std::string::npos, ReadWholeFile(cache).find(Digest(bytes)));
    ASSERT_EQ(0, m_core->EnableMediaSync(false));
    EXPECT_NE(std::string::npos, ReadWholeFile(cache).find(Digest(bytes)));
}
