// The storage folder on a disk of its own (a loop-mounted ext4): once the
// devices have left the server holds nothing open on it, so the disk can be
// unmounted; the server notices the unmount and the mount again by itself,
// and "Make it again" does not fill the empty mount point.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "server/ConnType.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/MediaFileType.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FileContents.h"
#include "support/LoopDisk.h"

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::CLoopDisk;
using test_support::DeviceMessage;

namespace storage_disk_test {
namespace {

const char kMac[] = "02:38:00:00:00:02";

// Waits (bounded) until `done` holds; false when it never did.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::DeadlineMs(30000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The descriptors of this process that lead below `folder`.
int DescriptorsBelow(const std::string& folder) {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(fds)) {
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, length).rfind(folder, 0) == 0) {
            ++count;
        }
    }
    ::closedir(fds);
    return count;
}

int Upload(CDeviceTestClient& device, const std::string& name, const std::string& bytes) {
    const std::string body =
        std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><TransferInfo hash=\"") +
        Sha256Hex(bytes.data(), bytes.size()) + "\" packetsize=\"" +
        std::to_string(bytes.size()) + "\"/><File relativepath=\"DCIM/" + name +
        "\" lastmoddate=\"2024-01-31 12:34:56\" filetype=\"" + std::to_string(kPhotoFile) +
        "\" lastreceivedbyte=\"0\"/></Root>";
    if (!device.Send(eRecvMediaFile, body) || !device.SendRaw(bytes.data(), bytes.size())) {
        return -1;
    }
    DeviceMessage reply;
    return device.ReadReply(&reply) ? reply.code : -1;
}

class StorageDiskTest : public connection_test::CoreConnectionTest {
protected:
    void SetUp() override {
        const std::string unavailable = CLoopDisk::Unavailable();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable << ": the storage disk is a loop-mounted ext4";
        }
        CoreConnectionTest::SetUp();
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg"))));
        m_core->SetStorageWatchIntervalMilliseconds(100);
    }
    void TearDown() override {
        if (m_core == nullptr) {
            return;
        }
        m_core->SetStorageWatchIntervalMilliseconds(CServerCore::kDefaultStorageWatchIntervalMs);
        if (m_disk && !m_disk->Mounted()) {
            (void)m_disk->Mount();
        }
        CoreConnectionTest::TearDown();
        // The storage goes back where the next test expects a folder, off
        // the disk, before the disk is unmounted with the fixture.
        CFileSurveyor::Instance()->SetMainFolder(m_storage);
        m_disk.reset();
    }

    // A device that authorises, uploads `name` and leaves; the upload's code.
    int DeviceVisits(const std::string& name) {
        CDeviceTestClient device;
        ConnectAndHandshake(device, eConnSync);
        DeviceMessage reply;
        if (!device.Authorise(L"Phone", kMac, m_core->GetPINCode(), &reply) || reply.code != 0) {
            return -2;
        }
        const int code = Upload(device, name, "bytes of " + name);
        device.Close();
        EXPECT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(10000)));
        return code;
    }

    std::unique_ptr<CLoopDisk> m_disk;
};

TEST_F(StorageDiskTest, AnIdleDiskUnmountsAndIsServedAgainOnceMounted) {
    const std::string mount = ApplicationFolder() + "disk";
    m_disk = std::make_unique<CLoopDisk>(ApplicationFolder() + "disk.img", mount);
    ASSERT_TRUE(m_disk->Create(64)) << m_disk->Failure();
    const fs::path store = fs::path(mount) / "Photos";
    ASSERT_EQ(result::kOk, m_core->RelocateStorage(utf8_to_utf16(store.string())));
    ASSERT_TRUE(WaitFor([&] { return m_core->GetServerState() == eServerReady; }));

    ASSERT_EQ(result::kOk, DeviceVisits("first.JPG"));
    EXPECT_EQ("bytes of first.JPG",
              test_support::ReadWholeFile(store / "Phone" / "Photo" / "first.JPG"));
    // Nothing of the server stays open on the disk once the device is gone
    // (its connection's thread may still be ending).
    ASSERT_TRUE(WaitFor([&] { return DescriptorsBelow(mount) == 0; }))
        << DescriptorsBelow(mount) << " descriptors still open below " << mount;
    ASSERT_TRUE(m_disk->Unmount()) << m_disk->Failure();

    // The watch sees it without a phone.
    ASSERT_TRUE(WaitFor([&] { return m_core->GetServerState() == eServerStorageLost; }));
    const std::string why = CFileSurveyor::Instance()->DescribeMissingStorage();
    EXPECT_NE(std::string::npos, why.find("not mounted")) << why;
    // "Make it again" would put the storage onto the disk below the mount
    // point: it names both and makes nothing without the user's word.
    std::string recorded;
    std::string landing;
    EXPECT_TRUE(CFileSurveyor::Instance()->RecreateLandsElsewhere(recorded, landing));
    EXPECT_EQ(mount, recorded);
    EXPECT_NE(mount, landing);
    EXPECT_EQ(result::kFailed, CFileSurveyor::Instance()->RecreateMainFolder());
    EXPECT_TRUE(fs::is_empty(mount));

    ASSERT_TRUE(m_disk->Mount()) << m_disk->Failure();
    ASSERT_TRUE(WaitFor([&] { return m_core->GetServerState() == eServerReady; }));
    EXPECT_EQ(result::kOk, DeviceVisits("second.JPG"));
    EXPECT_EQ("bytes of second.JPG",
              test_support::ReadWholeFile(store / "Phone" / "Photo" / "second.JPG"));
    EXPECT_EQ("bytes of first.JPG",
              test_support::ReadWholeFile(store / "Phone" / "Photo" / "first.JPG"));
}

TEST_F(StorageDiskTest, AFullDiskShowsWithoutAPhoneAndClearsWhenSpaceIsFreed) {
    const std::string mount = ApplicationFolder() + "small disk";
    m_disk = std::make_unique<CLoopDisk>(ApplicationFolder() + "small.img", mount);
    ASSERT_TRUE(m_disk->Create(64)) << m_disk->Failure();
    const fs::path store = fs::path(mount) / "Photos";
    ASSERT_EQ(result::kOk, m_core->RelocateStorage(utf8_to_utf16(store.string())));
    ASSERT_TRUE(WaitFor([&] { return m_core->GetServerState() == eServerReady; }));

    // A file beside the storage takes the disk's space.
    const fs::path filler = fs::path(mount) / "filler";
    {
        std::ofstream out(filler.string(), std::ios::binary);
        const std::string block(1 << 20, 'f');
        for (int i = 0; i < 64 && out; ++i) {
            out << block;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return m_core->GetServerState() == eServerLackOfSpace; }));
    fs::remove(filler);
    ASSERT_TRUE(WaitFor([&] { return m_core->GetServerState() == eServerReady; }));
}

}  // namespace
}  // namespace storage_disk_test
