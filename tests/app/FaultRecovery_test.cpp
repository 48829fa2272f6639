// The running vortan-sync executable against the faults a phone meets in
// real life: the phone dies half way through a video, the server is killed
// and restarted under an upload, the storage folder vanishes and comes
// back, the disk fills. After each the stored files must be whole and the
// next upload must go on from where the server says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "EndToEndSupport.h"
#include "foundation/ResultCodes.h"
#include "support/ServerProcess.h"
#include "support/SmallDisk.h"
#include "support/StorageFolder.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using test_support::FreeLoopbackPort;

const char kMac[] = "02:00:00:00:10:01";
const char kTabletMac[] = "02:00:00:00:10:02";

uintmax_t SizeOrZero(const fs::path& file) {
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

bool LogContains(const std::string& home, const std::string& needle) {
    return ReadFile(fs::path(home) / "VOZorerAvodAra.log").find(needle) != std::string::npos;
}

class FaultRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
    }

    void StartServer(const std::string& home, unsigned port = 0) {
        ASSERT_TRUE(m_server.Start(home, port != 0 ? port : FreeLoopbackPort()));
    }

    CServerProcess m_server;
};

TEST_F(FaultRecoveryTest, DeviceDyingMidUploadResumesToAnIdenticalFile) {
    const std::string home = MakeHome("device dies");
    StartServer(home);
    const std::string video = Pattern(6 * 1024 * 1024 + 4321, 1);
    const fs::path stored = Storage(home) / "Phone" / "Video" / "clip.MOV";

    // Three deaths at different places: inside the first raw piece, past
    // it, and after the last byte but one.
    const size_t kCuts[] = {100000, 3 * 1024 * 1024 + 17, video.size() - 1};
    size_t sent = 0;
    for (size_t cut : kCuts) {
        SCOPED_TRACE(cut);
        CDeviceTestClient phone;
        ASSERT_EQ(0, PairAgain(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
        ASSERT_EQ(static_cast<long long>(sent), ReportedOffset(phone, "clip.MOV", kVideoFile));
        ASSERT_TRUE(phone.Send(eRecvMediaFile,
                               TransferBody("clip.MOV", kVideoFile, std::to_string(video.size() - sent),
                                            Digest(video), sent)));
        ASSERT_TRUE(phone.SendRaw(video.data() + sent, cut - sent));
        // Every byte that reached the server is on disk before the phone
        // vanishes, so the resume offset is exactly the cut.
        ASSERT_TRUE(Eventually([&] { return SizeOrZero(test_support::UploadTmpOf(stored)) == cut; }, 5000));
        phone.Close();
        sent = cut;
        EXPECT_FALSE(fs::exists(stored)) << "a partial file appeared under its final name";
    }

    CDeviceTestClient phone;
    ASSERT_EQ(0, PairAgain(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
    ASSERT_EQ(static_cast<long long>(sent), ReportedOffset(phone, "clip.MOV", kVideoFile));
    ASSERT_EQ(0, Upload(phone, "clip.MOV", kVideoFile, video.substr(sent), Digest(video), sent));
    EXPECT_TRUE(ReadFile(stored) == video);
    EXPECT_FALSE(fs::exists(test_support::UploadTmpOf(stored)));
    EXPECT_TRUE(m_server.IsRunning());
}

TEST_F(FaultRecoveryTest, ServerKilledMidUploadRestartsLoadsItsFilesAndResumes) {
    const std::string home = MakeHome("server killed");
    StartServer(home);
    const unsigned port = m_server.Port();
    const std::string login = m_server.WaitForLine("Web administration login: ", 5000);
    ASSERT_FALSE(login.empty());
    const std::string photo = Pattern(700 * 1024, 2);
    const std::string video = Pattern(8 * 1024 * 1024 + 99, 3);
    const fs::path device = Storage(home) / "Phone";
    const fs::path stored = device / "Video" / "big.MOV";
    {
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
        ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, photo, Digest(photo)));
        DeviceMessage done;
        ASSERT_TRUE(phone.Request(eSyncIsCompleted,
                                  std::string(kDeclaration) +
                                      "<Root><SyncDate date=\"2024-02-01 00:00:00\"/></Root>",
                                  &done));
        ASSERT_EQ(0, done.code);

        ASSERT_TRUE(phone.Send(eRecvMediaFile, TransferBody("big.MOV", kVideoFile,
                                                            std::to_string(video.size()),
                                                            Digest(video), 0)));
        ASSERT_TRUE(phone.SendRaw(video.data(), 5 * 1024 * 1024));
        ASSERT_TRUE(Eventually([&] { return SizeOrZero(test_support::UploadTmpOf(stored)) > 0; }, 5000));
        m_server.Kill();
    }
    EXPECT_FALSE(fs::exists(stored)) << "a partial file appeared under its final name";
    const uintmax_t kept = SizeOrZero(test_support::UploadTmpOf(stored));
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(photo, ReadFile(device / "Photo" / "IMG_1.JPG"));
    // Both side files are whole XML or settings text after the kill.
    boost::property_tree::ptree cache;
    EXPECT_NO_THROW(boost::property_tree::read_xml((fs::path(home) / "hashes.cfg").string(), cache));
    EXPECT_NE(std::string::npos, ReadFile(fs::path(home) / "hashes.cfg").find(Digest(photo)));
    EXPECT_NE(std::string::npos, ReadFile(fs::path(home) / "config.cfg").find(kMac));

    StartServer(home, port);
    EXPECT_FALSE(LogContains(home, "Hash XML is incorrect!"));
    // The administrator password survived: the same one is shown again.
    EXPECT_EQ(login, m_server.WaitForLine("Web administration login: ", 5000));

    // The device is still registered: a wrong PIN does not matter to it.
    std::string wrongPin = m_server.Pin();
    wrongPin[0] = wrongPin[0] == '9' ? '0' : static_cast<char>(wrongPin[0] + 1);
    CDeviceTestClient phone;
    ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kMac, wrongPin));
    ASSERT_EQ(static_cast<long long>(kept), ReportedOffset(phone, "big.MOV", kVideoFile));
    ASSERT_EQ(0, Upload(phone, "big.MOV", kVideoFile, video.substr(kept), Digest(video), kept));
    EXPECT_TRUE(ReadFile(stored) == video);
    EXPECT_FALSE(fs::exists(test_support::UploadTmpOf(stored)));

    DeviceMessage done;
    ASSERT_TRUE(phone.Request(eSyncIsCompleted,
                              std::string(kDeclaration) +
                                  "<Root><SyncDate date=\"2024-02-02 00:00:00\"/></Root>",
                              &done));
    EXPECT_EQ(0, done.code);
    // The rewritten cache still holds the digest it loaded.
    const std::string hashes = ReadFile(fs::path(home) / "hashes.cfg");
    EXPECT_NE(std::string::npos, hashes.find(Digest(photo)));
    EXPECT_NE(std::string::npos, hashes.find(Digest(video)));
}

TEST_F(FaultRecoveryTest, RestartRemovesOnlyThePartialUploadsTheServerMade) {
    const std::string home = MakeHome("abandoned uploads");
    StartServer(home);
    const unsigned port = m_server.Port();
    const fs::path device = Storage(home) / "Phone";
    {
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
        // Digest "0": the bytes stay in the "_tmp" for a digest that never
        // comes; the phone is gone for good.
        ASSERT_EQ(0, Upload(phone, "clip.MOV", kVideoFile, Pattern(5000, 4), "0"));
    }
    ASSERT_EQ(0, m_server.Terminate(15000));
    const fs::path abandoned = test_support::UploadTmpOf(device / "Video" / "clip.MOV");
    ASSERT_TRUE(fs::exists(abandoned));
    // The user's own files whose names end the same way, as old.
    const fs::path draft = device / "Custom" / "drafts" / "draft_tmp";
    const fs::path notes = device / "Sync Folder" / "notes_tmp";
    for (const fs::path& file : {draft, notes}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file.string()) << "the user's";
    }
    const std::time_t weeksAgo = std::time(nullptr) - 30 * 24 * 3600;
    for (const fs::path& file : {abandoned, draft, notes}) {
        fs::last_write_time(file, weeksAgo);
    }

    StartServer(home, port);
    EXPECT_EQ("the user's", ReadFile(draft));
    EXPECT_EQ("the user's", ReadFile(notes));
    // The server's own partial upload goes: its hidden name is the
    // server's alone.
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(LogContains(home, "1 abandoned \"_tmp\" files removed"));
}

// The storage folder goes (renamed away, as a disk that leaves takes it
// along) and comes back: meanwhile devices get 103, nothing is made at its
// path, and an empty folder made there by hand is no storage either; once
// it is back the next handshake finds it and devices are served again,
// without a restart and without losing what was stored.
TEST_F(FaultRecoveryTest, StorageRenamedAwayAndBackIsServedAgainWithoutARestart) {
    const std::string home = MakeHome("storage away");
    StartServer(home);
    const std::string photo = Pattern(300 * 1024, 4);
    {
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
        ASSERT_EQ(0, Upload(phone, "IMG_2.JPG", kPhotoFile, photo, Digest(photo)));
    }
    const fs::path away = fs::path(home) / "away";
    fs::rename(Storage(home), away);

    const auto handshakeCode = [this] {
        CDeviceTestClient phone;
        DeviceMessage reply;
        if (!phone.Connect(m_server.Port()) || !phone.Handshake(eConnSync, &reply)) {
            return -1;
        }
        return reply.code;
    };
    EXPECT_EQ(result::kStorageNotFound, handshakeCode());
    EXPECT_EQ(eServerStorageLost, ServerStatus(m_server.Port()));
    // The check made nothing: the storage folder stays gone until someone
    // puts it back.
    EXPECT_FALSE(fs::exists(Storage(home)));

    // An empty folder in its place looks like a disk's mount point: still
    // lost, and nothing is made inside it.
    fs::create_directories(Storage(home));
    EXPECT_EQ(result::kStorageNotFound, handshakeCode());
    EXPECT_EQ(eServerStorageLost, ServerStatus(m_server.Port()));
    EXPECT_TRUE(fs::is_empty(Storage(home)));

    fs::remove(Storage(home));
    fs::rename(away, Storage(home));
    EXPECT_EQ(0, handshakeCode());
    EXPECT_EQ(eServerReady, ServerStatus(m_server.Port()));
    CDeviceTestClient phone;
    ASSERT_EQ(0, PairAgain(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
    // What was stored before is known: not asked for again.
    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eCheckMediaFilesList, FileListBody("IMG_2.JPG", kPhotoFile), &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ("", CDeviceTestClient::ReadAttribute(reply.body, "FileList.File", "relativepath"));
    const std::string next = Pattern(200 * 1024, 9);
    ASSERT_EQ(0, Upload(phone, "IMG_3.JPG", kPhotoFile, next, Digest(next)));
    EXPECT_EQ(Digest(photo), Digest(ReadFile(Storage(home) / "Phone" / "Photo" / "IMG_2.JPG")));
    EXPECT_EQ(Digest(next), Digest(ReadFile(Storage(home) / "Phone" / "Photo" / "IMG_3.JPG")));
}

TEST_F(FaultRecoveryTest, FullDiskRefusesWith1006AndCorruptsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system for the storage folder needs root";
    }
    const std::string home = MakeHome("disk full");
    // The disk is declared before the server, so the server dies before
    // the disk is unmounted under it.
    test_support::CSmallDisk disk(Storage(home).string(), "8m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "tmpfs could not be mounted: " << std::strerror(disk.Error());
    }
    StartServer(home);
    const fs::path photos = Storage(home) / "Phone" / "Photo";
    const std::string first = Pattern(3 * 1024 * 1024, 5);
    const std::string second = Pattern(6 * 1024 * 1024, 6);

    CDeviceTestClient phone;
    ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
    ASSERT_EQ(0, Upload(phone, "IMG_3.JPG", kPhotoFile, first, Digest(first)));

    // The free-space check comes before the first byte is read.
    EXPECT_EQ(result::kNotEnoughSpace,
              AnnounceUpload(phone, "IMG_4.JPG", kPhotoFile, std::to_string(second.size())));
    EXPECT_TRUE(phone.WaitForServerClose(5000));
    EXPECT_EQ(eServerLackOfSpace, ServerStatus(m_server.Port()));
    EXPECT_EQ(first, ReadFile(photos / "IMG_3.JPG"));
    EXPECT_FALSE(fs::exists(photos / "IMG_4.JPG"));
    EXPECT_FALSE(fs::exists(test_support::UploadTmpOf(photos / "IMG_4.JPG")));

    // Two phones that each pass the check but do not both fit: both are
    // announced (their temporary files exist, so both checks are behind
    // them) before either sends a byte, and the disk fills under one of
    // them while it writes (often under both, as they write side by side).
    // Neither may be told that a short file was stored.
    const std::string a = Pattern(3 * 1024 * 1024, 7);
    const std::string b = Pattern(3 * 1024 * 1024, 8);
    const fs::path tabletPhotos = Storage(home) / "Tablet" / "Photo";
    CDeviceTestClient tablet;
    ASSERT_EQ(0, PairAgain(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
    ASSERT_EQ(0, Pair(tablet, m_server.Port(), L"Tablet", kTabletMac, m_server.Pin()));
    ASSERT_TRUE(phone.Send(eRecvMediaFile, TransferBody("a.JPG", kPhotoFile,
                                                        std::to_string(a.size()), Digest(a), 0)));
    ASSERT_TRUE(tablet.Send(eRecvMediaFile, TransferBody("b.JPG", kPhotoFile,
                                                         std::to_string(b.size()), Digest(b), 0)));
    ASSERT_TRUE(Eventually(
        [&] { return fs::exists(test_support::UploadTmpOf(photos / "a.JPG")) && fs::exists(test_support::UploadTmpOf(tabletPhotos / "b.JPG")); },
        5000));
    int codeA = -2;
    int codeB = -2;
    std::thread other([&] {
        DeviceMessage reply;
        codeB = tablet.SendRaw(b.data(), b.size()) && tablet.ReadReply(&reply) ? reply.code : -1;
    });
    DeviceMessage reply;
    codeA = phone.SendRaw(a.data(), a.size()) && phone.ReadReply(&reply) ? reply.code : -1;
    other.join();
    EXPECT_FALSE(codeA == 0 && codeB == 0) << "more was stored than the disk holds";
    struct Result {
        const char* name;
        int code;
        fs::path file;
        const std::string& bytes;
        CDeviceTestClient& device;
        const wchar_t* deviceName;
        const char* mac;
    };
    const Result kResults[] = {
        {"phone", codeA, photos / "a.JPG", a, phone, L"Phone", kMac},
        {"tablet", codeB, tabletPhotos / "b.JPG", b, tablet, L"Tablet", kTabletMac},
    };
    for (const auto& r : kResults) {
        SCOPED_TRACE(r.name);
        if (r.code == 0) {
            EXPECT_TRUE(ReadFile(r.file) == r.bytes);
        } else {
            EXPECT_FALSE(fs::exists(r.file)) << "code " << r.code;
        }
    }
    EXPECT_EQ(first, ReadFile(photos / "IMG_3.JPG"));
    EXPECT_TRUE(m_server.IsRunning());
    EXPECT_TRUE(FreshHandshakeWorks(m_server.Port()));

    // Space freed: the upload the full disk stopped (the phone's or the
    // tablet's, whichever the disk filled under) resumes from what its
    // temporary file holds and ends whole.
    const Result& stopped = kResults[codeA != 0 ? 0 : 1];
    ASSERT_NE(0, stopped.code);
    fs::remove(photos / "IMG_3.JPG");
    const std::string relative = stopped.file.filename().string();
    ASSERT_EQ(0, PairAgain(stopped.device, m_server.Port(), stopped.deviceName, stopped.mac,
                           m_server.Pin()));
    const long long offset = ReportedOffset(stopped.device, relative, kPhotoFile);
    ASSERT_GE(offset, 0);
    ASSERT_LT(offset, static_cast<long long>(stopped.bytes.size()));
    EXPECT_EQ(0, Upload(stopped.device, relative, kPhotoFile,
                        stopped.bytes.substr(static_cast<size_t>(offset)), Digest(stopped.bytes),
                        static_cast<unsigned long long>(offset)));
    EXPECT_TRUE(ReadFile(stopped.file) == stopped.bytes);
    EXPECT_FALSE(fs::exists(test_support::UploadTmpOf(stopped.file)));
    m_server.Kill();
}

}  // namespace
