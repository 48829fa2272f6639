// What the running server acknowledges survives a power cut. The
// application folder lies on an ext4 in a loop device; while the server
// runs, the image file is copied (what the disk holds at that instant, as a
// power cut leaves it) and the copy is mounted, which replays its journal,
// and read. A phone frees its own copy of a photo once the server has
// acknowledged it, so every acknowledged file must be whole on the copy,
// a replaced version must not leave neither behind, a storage move must
// leave every file in the folder the settings name, and a server started on
// the cut disk must ask again for exactly what is not whole.
//
// The cut is taken right after a journal commit (any fsync on the disk makes
// one, as ext4 does every few seconds by itself): renames and settings that
// reached the journal then stand, while bytes still in the page cache are
// lost, which is the window a power cut hits. Where it says so, it is taken
// at once instead, with no commit of the test's own: what the server
// answered for must then be on the disk through its own syncs (a rename
// whose folder it did not sync is lost there).
//
// Loop devices and mounts need root; elsewhere the cases say so and skip.

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/CVRSettingsStore.h"
#include "foundation/DiskSync.h"
#include "foundation/TextHelpers.h"
#include "support/LoopDisk.h"
#include "support/StorageFolder.h"
#include "support/ServerProcess.h"

namespace power_cut {

using namespace end_to_end;
using test_support::CLoopDisk;
using test_support::CServerProcess;
using test_support::FreeLoopbackPort;

const char kPhoneMac[] = "02:00:00:00:30:01";
const char kOlderDate[] = "2024-01-31 12:34:56";
const char kNewerDate[] = "2024-02-01 08:00:00";
constexpr size_t kPhotoBytes = 200 * 1024;

std::string PhotoName(int i) {
    return "IMG_" + std::to_string(1000 + i) + ".JPG";
}

// The names the server's 2004 reply lists as missing; `ok` false when no
// reply with code 0 came.
std::set<std::string> MissingPhotos(CDeviceTestClient& device, int count, bool& ok) {
    std::string files;
    for (int i = 0; i < count; ++i) {
        files += "<File absolutepath=\"/DCIM/" + PhotoName(i) + "\" relativepath=\"" +
                 PhotoName(i) + "\" lastmoddate=\"" + kDate + "\" filetype=\"1\" " +
                 "lastreceivedbyte=\"0\"/>";
    }
    DeviceMessage reply;
    ok = device.Request(
             eCheckMediaFilesList,
             std::string(kDeclaration) + "<Root><FileList>" + files + "</FileList></Root>",
             &reply) &&
         reply.code == 0;
    std::set<std::string> missing;
    if (!ok) {
        return missing;
    }
    boost::property_tree::ptree tree;
    std::istringstream in(reply.body);
    boost::property_tree::read_xml(in, tree);
    for (const auto& entry : tree.get_child("Root.FileList", boost::property_tree::ptree())) {
        if (entry.first == "File") {
            missing.insert(entry.second.get<std::string>("<xmlattr>.relativepath", ""));
        }
    }
    return missing;
}

class PowerCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string unavailable = CLoopDisk::Unavailable();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable << ": a power cut is taken from a loop-mounted ext4";
        }
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
        m_home = ApplicationFolder() + "power cut home/";
        m_cutImage = ApplicationFolder() + "cut.img";
        m_disk = std::make_unique<CLoopDisk>(ApplicationFolder() + "disk.img", m_home);
        ASSERT_TRUE(m_disk->Create(64)) << m_disk->Failure();
        // A new application folder: this start makes the storage folder.
        ASSERT_TRUE(m_server.Start(m_home, FreeLoopbackPort()));
    }

    void TearDown() override {
        m_server.Kill();
        m_cut.reset();
        m_disk.reset();
    }

    // The disk as a power cut leaves it now, copied to m_cutImage: right
    // after a journal commit (`commit`), or as the server's own syncs left it.
    void CutPower(bool commit = true) {
        if (commit) {
            ASSERT_TRUE(m_disk->CommitJournal());
        }
        ASSERT_TRUE(m_disk->CutPowerInto(m_cutImage));
    }
    // CutPower, and the cut disk mounted beside the running one.
    void CutPowerAndMount(bool commit = true) {
        ASSERT_NO_FATAL_FAILURE(CutPower(commit));
        m_cut = std::make_unique<CLoopDisk>(m_cutImage, ApplicationFolder() + "cut/");
        ASSERT_TRUE(m_cut->Mount()) << m_cut->Failure();
    }
    // Where the cut disk shows what lies at `path` on the running one.
    fs::path OnCutDisk(const std::string& path) const {
        return fs::path(m_cut->MountPoint()) / path.substr(m_home.size());
    }

    void PairPhone(CDeviceTestClient& phone, int priority = 1) {
        DeviceMessage reply;
        ASSERT_TRUE(phone.Connect(m_server.Port()));
        ASSERT_TRUE(phone.Handshake(eConnSync, &reply));
        ASSERT_EQ(0, reply.code);
        std::string body =
            CDeviceTestClient::AuthorisationBody(L"Phone", kPhoneMac, m_server.Pin());
        const std::string given = "priority=\"1\"";
        body.replace(body.find(given), given.size(),
                     "priority=\"" + std::to_string(priority) + "\"");
        ASSERT_TRUE(phone.Request(eAuthorise, body, &reply));
        ASSERT_EQ(0, reply.code);
    }

    // Photos acknowledged one after the other.
    std::vector<std::string> UploadPhotos(CDeviceTestClient& phone, int count) {
        std::vector<std::string> photos;
        for (int i = 0; i < count; ++i) {
            photos.push_back(Pattern(kPhotoBytes, static_cast<unsigned>(100 + i)));
            EXPECT_EQ(
                0, Upload(phone, PhotoName(i), kPhotoFile, photos.back(), Digest(photos.back())));
        }
        return photos;
    }

    std::string m_home;
    std::string m_cutImage;
    std::unique_ptr<CLoopDisk> m_disk;
    std::unique_ptr<CLoopDisk> m_cut;
    // Declared after the disks: it ends before they are unmounted.
    CServerProcess m_server;
};

TEST_F(PowerCutTest, AcknowledgedUploadsAreWhole) {
    CDeviceTestClient phone;
    ASSERT_NO_FATAL_FAILURE(PairPhone(phone));
    const std::vector<std::string> photos = UploadPhotos(phone, 20);
    // At once: the names must be on the disk by the server's own syncs.
    // After a commit: names that reached the journal stand, so the bytes
    // must have reached the disk before them.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "cut after a journal commit" : "cut at once");
        ASSERT_NO_FATAL_FAILURE(CutPowerAndMount(commit));
        int whole = 0;
        for (size_t i = 0; i < photos.size(); ++i) {
            const fs::path stored = OnCutDisk(m_home) / "VORTANSyncStorage" / "Phone" / "Photo" /
                                    PhotoName(static_cast<int>(i));
            const bool same = ReadFile(stored) == photos[i];
            EXPECT_TRUE(same) << stored << " holds " << ReadFile(stored).size() << " of "
                              << photos[i].size() << " bytes";
            whole += same ? 1 : 0;
        }
        std::printf("%d of %zu acknowledged uploads whole after the cut%s\n", whole,
                    photos.size(), commit ? " after a journal commit" : "");
        m_cut.reset();
    }
}

TEST_F(PowerCutTest, PriorityZeroReplacementLeavesTheNewVersion) {
    CDeviceTestClient phone;
    ASSERT_NO_FATAL_FAILURE(PairPhone(phone, 0));
    const std::string older = Pattern(150 * 1024, 1);
    const std::string newer = Pattern(170 * 1024, 2);
    ASSERT_EQ(
        0, Upload(phone, "notes/plan.txt", kSyncFolderFile, older, Digest(older), 0, kOlderDate));
    // The older version has long been on the disk.
    ASSERT_TRUE(SyncFileSystemOf(m_home));
    ASSERT_EQ(
        0, Upload(phone, "notes/plan.txt", kSyncFolderFile, newer, Digest(newer), 0, kNewerDate));
    ASSERT_NO_FATAL_FAILURE(CutPowerAndMount());
    const std::string stored = ReadFile(OnCutDisk(m_home) / "VORTANSyncStorage" / "Phone" /
                                        "Sync Folder" / "notes" / "plan.txt");
    EXPECT_EQ(Digest(newer), Digest(stored)) << stored.size() << " bytes stored";
}

// Each way an upload is acknowledged, the power cut taken the instant the
// answer came, with no journal commit of the test's own: the server's own
// syncs must have put the file's bytes and its name (and the names of the
// folders it made for it) on the disk before it answered.
TEST_F(PowerCutTest, EveryWayOfAcknowledgingIsOnTheDiskWhenAnswered) {
    CDeviceTestClient phone;
    ASSERT_NO_FATAL_FAILURE(PairPhone(phone));
    const fs::path storage = Storage(m_home) / "Phone";
    struct Stored {
        fs::path file;
        std::string bytes;
    };
    std::vector<Stored> expected;
    // Everything acknowledged so far, on a disk cut the moment the last
    // answer came.
    const auto expectAllWholeAfterACut = [&] {
        ASSERT_NO_FATAL_FAILURE(CutPowerAndMount(false));
        for (const Stored& stored : expected) {
            EXPECT_EQ(Digest(stored.bytes), Digest(ReadFile(OnCutDisk(stored.file.string()))))
                << stored.file;
        }
        m_cut.reset();
    };

    // Resumed: half, the phone gone, the rest from the reported offset.
    const std::string resumed = Pattern(kPhotoBytes, 41);
    ASSERT_TRUE(phone.Send(eRecvMediaFile, TransferBody("IMG_R.JPG", kPhotoFile,
                                                        std::to_string(resumed.size()),
                                                        Digest(resumed), 0)));
    ASSERT_TRUE(phone.SendRaw(resumed.data(), resumed.size() / 2));
    ASSERT_TRUE(Eventually(
        [&] {
            boost::system::error_code error;
            return fs::file_size(test_support::UploadTmpOf(storage / "Photo" / "IMG_R.JPG"), error) ==
                       resumed.size() / 2 &&
                   !error;
        },
        10000));
    phone.Close();
    CDeviceTestClient again;
    ASSERT_EQ(0, PairAgain(again, m_server.Port(), L"Phone", kPhoneMac, m_server.Pin()));
    ASSERT_EQ(static_cast<long long>(resumed.size() / 2),
              ReportedOffset(again, "IMG_R.JPG", kPhotoFile));
    ASSERT_EQ(0, Upload(again, "IMG_R.JPG", kPhotoFile, resumed.substr(resumed.size() / 2),
                        Digest(resumed), resumed.size() / 2));
    expected.push_back({storage / "Photo" / "IMG_R.JPG", resumed});
    ASSERT_NO_FATAL_FAILURE(expectAllWholeAfterACut());

    // The digest late (2010), after a resumed 2005 that announced none.
    const std::string late = Pattern(kPhotoBytes, 42);
    ASSERT_EQ(0, Upload(again, "IMG_L.JPG", kPhotoFile, late.substr(0, late.size() / 3), "0"));
    ASSERT_EQ(0, Upload(again, "IMG_L.JPG", kPhotoFile, late.substr(late.size() / 3), "0",
                        late.size() / 3));
    DeviceMessage reply;
    ASSERT_TRUE(again.Request(
        eEndFileRecv, TransferBody("IMG_L.JPG", kPhotoFile, "0", Digest(late), late.size()),
        &reply));
    ASSERT_EQ(0, reply.code);
    expected.push_back({storage / "Photo" / "IMG_L.JPG", late});
    ASSERT_NO_FATAL_FAILURE(expectAllWholeAfterACut());

    // Custom and Sync Folder paths whose sub-folders this upload makes.
    const std::string custom = Pattern(kPhotoBytes, 43);
    ASSERT_EQ(0, Upload(again, "trip/day 1/raw/a.bin", kCustomFile, custom, Digest(custom)));
    expected.push_back({storage / "Custom" / "trip" / "day 1" / "raw" / "a.bin", custom});
    const std::string synced = Pattern(kPhotoBytes, 44);
    ASSERT_EQ(0, Upload(again, "x/y/z/b.txt", kSyncFolderFile, synced, Digest(synced)));
    expected.push_back({storage / "Sync Folder" / "x" / "y" / "z" / "b.txt", synced});
    ASSERT_NO_FATAL_FAILURE(expectAllWholeAfterACut());

    // A newer version moves the stored one aside under its own date.
    const std::string older = Pattern(kPhotoBytes, 45);
    const std::string newer = Pattern(kPhotoBytes, 46);
    ASSERT_EQ(0, Upload(again, "IMG_V.JPG", kPhotoFile, older, Digest(older), 0, kOlderDate));
    ASSERT_TRUE(SyncFileSystemOf(m_home));
    ASSERT_EQ(0, Upload(again, "IMG_V.JPG", kPhotoFile, newer, Digest(newer), 0, kNewerDate));
    expected.push_back({storage / "Photo" / "IMG_V.JPG", newer});
    expected.push_back({storage / "Photo" / "IMG_V - 20240131_123456.JPG", older});
    ASSERT_NO_FATAL_FAILURE(expectAllWholeAfterACut());
}

TEST_F(PowerCutTest, StorageMoveAnsweredZeroLeavesEveryFileWholeWhereTheSettingsSay) {
    CDeviceTestClient phone;
    ASSERT_NO_FATAL_FAILURE(PairPhone(phone));
    const std::vector<std::string> photos = UploadPhotos(phone, 10);
    phone.Close();
    // The photos have long been on the disk; only the move is recent.
    ASSERT_TRUE(SyncFileSystemOf(m_home));
    CDeviceTestClient admin;
    DeviceMessage reply;
    ASSERT_TRUE(admin.Connect(m_server.Port()));
    ASSERT_TRUE(admin.Handshake(eConnGui, &reply));
    const std::string moved = m_home + "moved";
    ASSERT_TRUE(admin.Request(eSetPreferences,
                              std::string(kDeclaration) +
                                  "<Root><Preferences name=\"Cut Server\" storage=\"" + moved +
                                  "\" lang=\"en\" status=\"0\"/></Root>",
                              &reply));
    ASSERT_EQ(0, reply.code);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "cut after a journal commit" : "cut at once");
        ASSERT_NO_FATAL_FAILURE(CutPowerAndMount(commit));
        CVRSettingsStore settings((OnCutDisk(m_home) / "config.cfg").string());
        ASSERT_TRUE(settings.LoadConfiguration());
        const std::string named = utf16_to_utf8(settings.GetWString(
            "MainFolder", "Media", utf8_to_utf16(m_home + "VORTANSyncStorage")));
        ASSERT_EQ(0u, named.find(m_home)) << named;
        for (size_t i = 0; i < photos.size(); ++i) {
            const fs::path stored =
                OnCutDisk(named) / "Phone" / "Photo" / PhotoName(static_cast<int>(i));
            const std::string bytes = ReadFile(stored);
            EXPECT_EQ(Digest(photos[i]), Digest(bytes))
                << stored << " holds " << bytes.size() << " bytes";
        }
        m_cut.reset();
    }
}

TEST_F(PowerCutTest, ServerRestartedOnTheCutDiskAsksAgainForExactlyWhatIsNotWhole) {
    constexpr int kAcknowledged = 12;
    constexpr int kListed = kAcknowledged + 2;  // one cut short, one never sent
    CDeviceTestClient phone;
    ASSERT_NO_FATAL_FAILURE(PairPhone(phone));
    std::vector<std::string> photos = UploadPhotos(phone, kAcknowledged);
    // The next one is half way when the power goes.
    photos.push_back(Pattern(kPhotoBytes, 900));
    photos.push_back(Pattern(kPhotoBytes, 901));
    ASSERT_TRUE(phone.Send(eRecvMediaFile, TransferBody(PhotoName(kAcknowledged), kPhotoFile,
                                                        std::to_string(kPhotoBytes),
                                                        Digest(photos[kAcknowledged]), 0)));
    ASSERT_TRUE(phone.SendRaw(photos[kAcknowledged].data(), kPhotoBytes / 2));
    const fs::path tmp =
        test_support::UploadTmpOf(Storage(m_home) / "Phone" / "Photo" / PhotoName(kAcknowledged));
    ASSERT_TRUE(Eventually(
        [&tmp] {
            boost::system::error_code error;
            return fs::file_size(tmp, error) == kPhotoBytes / 2 && !error;
        },
        10000));
    ASSERT_NO_FATAL_FAILURE(CutPower());

    // The server comes back on the disk as the cut left it.
    phone.Close();
    m_server.Kill();
    ASSERT_TRUE(m_disk->Unmount()) << m_disk->Failure();
    m_cut = std::make_unique<CLoopDisk>(m_cutImage, m_home);
    ASSERT_TRUE(m_cut->Mount()) << m_cut->Failure();
    ASSERT_TRUE(m_server.Start(m_home, FreeLoopbackPort()));
    CDeviceTestClient again;
    ASSERT_EQ(0, PairAgain(again, m_server.Port(), L"Phone", kPhoneMac, m_server.Pin()));
    bool replied = false;
    const std::set<std::string> asked = MissingPhotos(again, kListed, replied);
    ASSERT_TRUE(replied);

    std::set<std::string> notWhole;
    for (int i = 0; i < kListed; ++i) {
        const fs::path stored =
            Storage(m_home) / "Phone" / "Photo" / PhotoName(i);
        if (ReadFile(stored) != photos[static_cast<size_t>(i)]) {
            notWhole.insert(PhotoName(i));
        }
    }
    EXPECT_EQ(notWhole, asked);
    // And what is not whole is only what was never acknowledged.
    EXPECT_EQ((std::set<std::string>{PhotoName(kAcknowledged), PhotoName(kAcknowledged + 1)}),
              notWhole);
}

}  // namespace power_cut
