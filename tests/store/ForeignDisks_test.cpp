// Uploads into a storage folder on the disks people keep their photos on,
// each a loop-mounted image: ext4, exFAT (exfat-fuse) and NTFS (ntfs-3g,
// also with Windows names enforced). A file once stored is never asked for
// again, whatever date it carries, also after the disk was mounted anew;
// names as long as a name can be upload; a device's own file ending in
// "_tmp" is an ordinary file.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BrowseTestSupport.h"
#include "ReceptionTestSupport.h"
#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/CBalancedFileList.h"
#include "store/CMediaFileExt.h"
#include "store/CMediaFileList.h"
#include "store/CMediaFileListExt.h"
#include "store/CSettingsManager.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/MessageRecords.h"
#include "support/LoopDisk.h"
#include "support/StorageFolder.h"

using reception_test::CMemoryConnection;
using surveyor_test::ReadFile;
using test_support::CLoopDisk;
using test_support::EDiskFormat;
namespace fs = boost::filesystem;

namespace {

const char kMac[] = "02:00:00:00:00:3a";

struct Format {
    const char* name;
    EDiskFormat format;
};

struct Stored {
    std::string name;  // as the device sends it
    const char* date;
    std::string bytes;
};

// The path a phone sends: a photo's full path on the phone, a Custom or Sync
// Folder file's path below its folder.
std::string SentPath(const std::string& name, int type) {
    return type == kPhotoFile ? "/DCIM/" + name : name;
}

class ForeignDiskTest : public surveyor_test::ScratchTest,
                        public ::testing::WithParamInterface<Format> {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const std::string unavailable = CLoopDisk::Unavailable(GetParam().format);
        if (!unavailable.empty()) {
            GTEST_SKIP() << "no " << GetParam().name << " disk here: " << unavailable;
        }
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        (void)CVRSettings::RemoveNameSpace("Devices", true);
        m_disk = std::make_unique<CLoopDisk>((m_root / "disk.img").string(),
                                             (m_root / "disk").string(), GetParam().format);
        ASSERT_TRUE(m_disk->Create(64)) << m_disk->Failure();
        m_store = m_root / "disk" / "Store";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_store));
        CSyncDevice device(L"Anna", kMac);
        AuthorizationResponse response;
        ASSERT_EQ(result::kOk, CSettingsManager::AuthoriseDevice(device, response, true));
        m_device = device;
    }
    void TearDown() override {
        m_disk.reset();
        ScratchTest::TearDown();
    }

    int Upload(const Stored& file, int type = kPhotoFile) {
        CTransferMediaFileInfo info;
        info.file = CMediaFile(utf8_to_utf16(SentPath(file.name, type)), file.date, type, 0);
        info.info.packetSize = file.bytes.size();
        info.info.hash = Sha256Hex(file.bytes.data(), file.bytes.size());
        CMemoryConnection connection(m_device, file.bytes);
        return CFileSurveyor::Instance()->RecieveMediaFile(info, connection);
    }

    // The names of `files` a 2004 list asks for.
    std::vector<std::string> Missing(const std::vector<Stored>& files, int type = kPhotoFile) {
        CMediaFileList list;
        for (const Stored& file : files) {
            const std::wstring sent = utf8_to_utf16(SentPath(file.name, type));
            list.AddFileToList(sent, CMediaFile(sent, file.date, type, 0));
        }
        CMediaFileList missing;
        EXPECT_EQ(result::kOk,
                  CFileSurveyor::Instance()->CheckFileListPresence(m_device, list, missing));
        std::vector<std::string> names;
        for (const auto& entry : missing) {
            names.push_back(entry.second.filePath.filename().string());
        }
        return names;
    }

    // The disk unmounted and mounted again: what it shows now is what it
    // keeps, not what its driver still remembers.
    // The store lets go of the disk first: its folder handle, and the
    // folder this thread's last upload went to, which an upload elsewhere
    // replaces.
    void Remount() {
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_root / "Elsewhere"));
        CFileSurveyor::Instance()->ForgetMainFolderHandle();
        ASSERT_EQ(result::kOk, Upload({"letting-go.JPG", "2024-01-31 12:34:56", "x"}));
        ASSERT_TRUE(m_disk->Unmount()) << m_disk->Failure();
        ASSERT_TRUE(m_disk->Mount()) << m_disk->Failure();
        CFileSurveyor::Instance()->SetMainFolder(m_store);
        CFileSurveyor::Instance()->ForgetMainFolderHandle();
    }

    fs::path Photos() const { return m_store / "Anna" / "Photo"; }

    std::unique_ptr<CLoopDisk> m_disk;
    fs::path m_store;
    CSyncDevice m_device{L"Anna", kMac};
};

TEST_P(ForeignDiskTest, StoredFilesAreNotAskedForAgainWhateverTheirDate) {
    const std::vector<Stored> files = {
        {"IMG_1.JPG", "2024-01-31 12:34:56", "one"},
        {"IMG_2.JPG", "2024-01-31 12:34:57", "two"},  // an odd second
        {"IMG_3.JPG", "2024-01-31 12:34:57.250", "three"},
        // No date could be read on the phone; and dates FAT-style disks
        // cannot hold at either end.
        {"IMG_4.JPG", "1970-01-01 00:00:00", "four"},
        {"IMG_5.JPG", "1979-12-31 23:59:59", "five"},
        {"IMG_6.JPG", "2230-06-01 00:00:00", "six"},
    };
    for (const Stored& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(result::kOk, Upload(file));
    }
    EXPECT_EQ(std::vector<std::string>{}, Missing(files));
    Remount();
    EXPECT_EQ(std::vector<std::string>{}, Missing(files));
    // Uploaded once more (a device that did ask): the stored one is the
    // same version, so no earlier version is moved aside under a date.
    ASSERT_EQ(result::kOk, Upload(files[0]));
    EXPECT_FALSE(fs::exists(Photos() / "IMG_1 - 20240131_123456.JPG"));
    // A date that really differs is still another version.
    EXPECT_EQ(std::vector<std::string>{"IMG_1.JPG"},
              Missing({{"IMG_1.JPG", "2024-01-31 12:35:10", ""}}));
}

TEST_P(ForeignDiskTest, LongNamesAndDeviceFilesEndingInTmpAreStoredAsSent) {
    const std::string longest = std::string(251, 'L') + ".JPG";    // 255 bytes
    const std::string aside = std::string(236, 'A') + ".JPG";      // 240 bytes
    const std::vector<Stored> files = {
        {longest, "2024-01-31 12:34:56", "longest"},
        {aside, "2024-01-31 12:34:56", "earlier"},
        {"IMG_77.JPG_tmp", "2024-01-31 12:34:56", "the device's own"},
        {"IMG_77.JPG", "2024-01-31 12:34:56", "the photo"},
    };
    for (const Stored& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(result::kOk, Upload(file));
    }
    EXPECT_EQ("the device's own", ReadFile(Photos() / "IMG_77.JPG_tmp"));
    EXPECT_EQ("the photo", ReadFile(Photos() / "IMG_77.JPG"));
    EXPECT_EQ("longest", ReadFile(Photos() / longest));
    // A newer version of the long name: the earlier one moves aside under
    // its date, its stem shortened so the name still fits.
    ASSERT_EQ(result::kOk, Upload({aside, "2024-02-01 08:00:00", "newer"}));
    EXPECT_EQ("newer", ReadFile(Photos() / aside));
    const std::string moved =
        std::string(255 - 4 - 18, 'A') + " - 20240131_123456.JPG";
    EXPECT_EQ("earlier", ReadFile(Photos() / moved));
    Remount();
    EXPECT_EQ(std::vector<std::string>{},
              Missing({files[0], files[2], files[3], {aside, "2024-02-01 08:00:00", ""}}));
}

// The names phones send that some disk refuses: each is stored once under a
// name this disk takes, never asked for again, listed under the name the
// phone sent (unless it had to be shortened) and fetched byte-exact by the
// name listed.
TEST_P(ForeignDiskTest, NamesTheDiskRefusesAreStoredOnceUnderASafeName) {
    const std::string composed = "caf\xC3\xA9.JPG";
    const std::string decomposed = "cafe\xCC\x81.JPG";
    std::string longName;
    for (int i = 0; i < 146; ++i) {
        longName += "\xC3\xA9";
    }
    longName += ".jpg";  // 296 bytes
    const std::vector<std::string> names = {
        "a:b.JPG", "what?.JPG", "star*.JPG", "say\"hi\".JPG", "<tag>.JPG", "pipe|.JPG",
        "back\\slash.JPG", "dot.", "space ", "CON", "aux.txt", "com1.JPG", composed, decomposed,
        "\xF0\x9F\x98\x80 smile.JPG", ".vortansync-upload-0123456789abcdef01234567", longName};
    std::vector<Stored> files;
    for (size_t i = 0; i < names.size(); ++i) {
        files.push_back({names[i], "2024-01-31 12:34:56", "bytes of " + std::to_string(i)});
    }
    for (const Stored& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(result::kOk, Upload(file, kCustomFile));
    }
    EXPECT_EQ(std::vector<std::string>{}, Missing(files, kCustomFile));
    Remount();
    EXPECT_EQ(std::vector<std::string>{}, Missing(files, kCustomFile));
    size_t stored = 0;
    for (fs::directory_iterator it(m_store / "Anna" / "Custom"), end; it != end; ++it) {
        ++stored;
    }
    EXPECT_EQ(files.size(), stored);
    // The same files in the Sync Folder survive the device's next list of
    // them (a name stored under another is still the one listed).
    CSyncDevice device = m_device;
    device.priority = static_cast<SyncPriority>(0);
    for (const Stored& file : files) {
        ASSERT_EQ(result::kOk, Upload(file, kSyncFolderFile));
    }
    CMediaFileList list;
    for (const Stored& file : files) {
        list.AddFileToList(utf8_to_utf16(file.name),
                           CMediaFile(utf8_to_utf16(file.name), file.date, kSyncFolderFile, 0));
    }
    CBalancedFileList lacking;
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->BalanceFileList(device, CBalanceInfo{}, list, lacking));
    EXPECT_EQ(0u, lacking.size());
    size_t kept = 0;
    for (fs::directory_iterator it(m_store / "Anna" / "Sync Folder"), end; it != end; ++it) {
        ++kept;
    }
    EXPECT_EQ(files.size(), kept);
}

TEST_P(ForeignDiskTest, PhotosUnderSafeNamesAreListedAsSentAndFetchedByThatName) {
    std::string longName(300, 'n');
    longName += ".JPG";
    const std::vector<Stored> photos = {{"a:b.JPG", "2024-01-31 12:34:56", "colon"},
                                        {"CON", "2024-01-31 12:34:56", "device name"},
                                        {"dot.", "2024-01-31 12:34:56", "trailing dot"},
                                        {"plain.JPG", "2024-01-31 12:34:56", "plain"},
                                        {longName, "2024-01-31 12:34:56", "long"}};
    for (const Stored& photo : photos) {
        ASSERT_EQ(result::kOk, Upload(photo));
    }
    CRequestMediaFileList request;
    request.mac = kMac;
    request.fileTypes = kPhotoFile;
    CMediaFileListExt listing;
    ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->GetMediaFileListExt(listing, request, false));
    std::map<std::string, std::string> fetched;  // listed name -> bytes
    for (const auto& entry : listing) {
        browse_test::CRecordingConnection connection(m_device);
        CMediaFileExt wanted = entry.second;
        wanted.file.lastReceivedByte = 0;
        EXPECT_TRUE(CFileSurveyor::Instance()->SendMediaFile(wanted, connection, kScaleOriginal));
        fetched[entry.second.file.filePath.string()] = connection.raw;
    }
    ASSERT_EQ(photos.size(), fetched.size());
    for (size_t i = 0; i + 1 < photos.size(); ++i) {
        EXPECT_EQ(photos[i].bytes, fetched[photos[i].name]) << photos[i].name;
    }
    // The long name is listed as stored: shortened, with its digest.
    const auto shortened = std::find_if(fetched.begin(), fetched.end(), [](const auto& item) {
        return item.second == "long";
    });
    ASSERT_NE(fetched.end(), shortened);
    EXPECT_LE(shortened->first.size(), 255u);
    EXPECT_EQ(0u, shortened->first.find("nnnn"));
}

// Two names that differ in case only: on a disk that folds case the second
// is stored under its own name, and each is listed, asked for and fetched
// as itself.
TEST_P(ForeignDiskTest, NamesDifferingInCaseOnlyStayTwoFiles) {
    const std::vector<Stored> photos = {{"IMG_CASE.JPG", "2024-01-31 12:34:56", "upper"},
                                        {"img_case.jpg", "2024-01-31 12:34:56", "lower"}};
    for (const Stored& photo : photos) {
        ASSERT_EQ(result::kOk, Upload(photo));
    }
    // Of the same date as either, a third spelling is not stored.
    EXPECT_EQ(std::vector<std::string>{"Img_Case.JPG"},
              Missing({photos[0], photos[1], {"Img_Case.JPG", "2024-01-31 12:34:56", ""}}));
    Remount();
    EXPECT_EQ(std::vector<std::string>{}, Missing(photos));
    CRequestMediaFileList request;
    request.mac = kMac;
    request.fileTypes = kPhotoFile;
    CMediaFileListExt listing;
    ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->GetMediaFileListExt(listing, request, false));
    std::map<std::string, std::string> fetched;
    for (const auto& entry : listing) {
        browse_test::CRecordingConnection connection(m_device);
        CMediaFileExt wanted = entry.second;
        wanted.file.lastReceivedByte = 0;
        EXPECT_TRUE(CFileSurveyor::Instance()->SendMediaFile(wanted, connection, kScaleOriginal));
        fetched[entry.second.file.filePath.string()] = connection.raw;
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"IMG_CASE.JPG", "upper"},
                                                  {"img_case.jpg", "lower"}}),
              fetched);
}

// A library moved onto the disk: what it holds under names the disk refuses
// arrives under the names uploads get there, dates as the disk keeps them,
// so nothing is asked for again.
TEST_P(ForeignDiskTest, AMovedLibraryIsNotAskedForAgain) {
    const fs::path home = m_root / "Home";
    ASSERT_TRUE(test_support::UseNewStorageFolder(home));
    CSyncDevice device(L"Anna", kMac);
    ASSERT_EQ(result::kOk, CFileSurveyor::Instance()->CheckDeviceStorage(device.name));
    const std::vector<Stored> files = {{"a:b.JPG", "2024-01-31 12:34:56", "colon"},
                                       {"dot.", "2024-01-31 12:34:56", "dot"},
                                       {"CON", "2024-01-31 12:34:56", "reserved"},
                                       {"old.JPG", "1970-01-01 00:00:00", "old"},
                                       {"far.JPG", "2230-06-01 00:00:00", "far"},
                                       {"plain.JPG", "2024-01-31 12:34:57", "plain"}};
    for (const Stored& file : files) {
        ASSERT_EQ(result::kOk, Upload(file));
    }
    const fs::path moved = m_root / "disk" / "Moved";
    ASSERT_EQ(result::kOk,
              CFileSurveyor::Instance()->SetMainFolderPath(utf8_to_utf16(moved.string())));
    m_store = moved;
    EXPECT_EQ(std::vector<std::string>{}, Missing(files));
    Remount();
    EXPECT_EQ(std::vector<std::string>{}, Missing(files));
    EXPECT_EQ("plain", ReadFile(Photos() / "plain.JPG"));
}

INSTANTIATE_TEST_SUITE_P(Disks, ForeignDiskTest,
                         ::testing::Values(Format{"Ext4", EDiskFormat::kExt4},
                                           Format{"ExFat", EDiskFormat::kExFat},
                                           Format{"Ntfs", EDiskFormat::kNtfs},
                                           Format{"NtfsWindowsNames",
                                                  EDiskFormat::kNtfsWindowsNames}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
