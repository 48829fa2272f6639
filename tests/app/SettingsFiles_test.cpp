// What the running vortan-sync leaves in its settings and side files:
// temporary copies of interrupted writes are removed at the next start, a
// device's transfer date reaches "config.cfg" by the end of its sync and at
// a stop (though no upload writes the file), and a save that a full disk
// refused is never saved later by another write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "EndToEndSupport.h"
#include "foundation/CVRSettingsStore.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ResultCodes.h"
#include "store/CSyncDate.h"
#include "store/SyncDefaults.h"
#include "support/FileContents.h"
#include "support/ServerProcess.h"
#include "support/SmallDisk.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using test_support::FreeLoopbackPort;

const char kMac[] = "02:00:00:00:31:01";

// What "config.cfg" in `home` holds for the first registered device.
std::string StoredValue(const std::string& home, const std::string& name,
                        const std::string& nameSpace = "Devices/Device0") {
    CVRSettingsStore settings(home + "config.cfg");
    EXPECT_TRUE(settings.LoadConfiguration());
    return settings.GetStdString(name, nameSpace, "missing");
}

int SetSave(CDeviceTestClient& phone, const std::string& name, const std::string& value) {
    DeviceMessage reply;
    return phone.Request(eSetSaves, SaveBody(name, value), &reply) ? reply.code : -1;
}

std::string GetSave(CDeviceTestClient& phone, const std::string& name) {
    DeviceMessage reply;
    if (!phone.Request(eGetSaves, SaveBody(name, ""), &reply) || reply.code != 0) {
        return "no reply";
    }
    return CDeviceTestClient::ReadAttribute(reply.body, "Save", "value");
}

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
    }

    CServerProcess m_server;
};

TEST_F(SettingsFilesTest, CopiesLeftByInterruptedWritesAreRemovedAtStart) {
    const std::string home = MakeHome("leftover copies");
    // What a process killed while it replaced its files left, full copies
    // of the settings among them; and names that only look alike.
    const std::set<std::string> leftovers = {".config.cfg.AbC123", ".hashes.cfg.x1Y2z3",
                                             ".02-00-00-00-31-01.dat.Qw3rT9"};
    const std::set<std::string> others = {".config.cfg.AbC12", ".config.cfg.damaged.AbC123",
                                          ".notes.txt.AbC123", "keep.XXXXXX"};
    for (const std::string& name : leftovers) {
        test_support::WriteWholeFile(home + name, "[Root]\n[/Root]\n");
    }
    for (const std::string& name : others) {
        test_support::WriteWholeFile(home + name, "keep");
    }
    ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
    const std::set<std::string> entries = settings_test::EntriesOf(home);
    for (const std::string& name : leftovers) {
        EXPECT_EQ(0u, entries.count(name)) << name;
    }
    for (const std::string& name : others) {
        EXPECT_EQ(1u, entries.count(name)) << name;
    }
}

TEST_F(SettingsFilesTest, TransferDateReachesTheFileAtTheEndOfTheSyncAndAtStop) {
    const std::string home = MakeHome("transfer date");
    ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
    CDeviceTestClient phone;
    ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kMac, m_server.Pin()));
    EXPECT_EQ(strUnknownDate, StoredValue(home, "TransferDate"));

    const std::string before = CSyncDate::GetThisMoment();
    const std::string photo = Pattern(300 * 1024, 1);
    ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, photo, Digest(photo)));
    ASSERT_EQ(0, CompleteSync(phone, "2024-02-01 00:00:00"));
    // The dates' text orders as the moments do.
    const std::string first = StoredValue(home, "TransferDate");
    EXPECT_GE(first, before);
    EXPECT_EQ("2024-02-01 00:00:00", StoredValue(home, "SyncDate"));

    // A file of a later second, and no end of sync: the stop writes it.
    while (CSyncDate::GetThisMoment() <= first) {
        ::usleep(50 * 1000);
    }
    const std::string video = Pattern(200 * 1024, 2);
    ASSERT_EQ(0, Upload(phone, "clip.MOV", kVideoFile, video, Digest(video)));
    phone.Close();
    ASSERT_EQ(0, m_server.Terminate(15000));
    EXPECT_GT(StoredValue(home, "TransferDate"), first);
}

TEST_F(SettingsFilesTest, ASaveAFullDiskRefusedIsNeverSavedLater) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system for the application folder needs root";
    }
    const std::string home = MakeHome("full settings disk");
    // The disk is declared before the server, so the server dies before
    // the disk is unmounted under it.
    test_support::CSmallDisk disk(home, "4m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "tmpfs could not be mounted: " << std::strerror(disk.Error());
    }
    fs::create_directories(Storage(home));
    ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
    const unsigned port = m_server.Port();
    CDeviceTestClient phone;
    ASSERT_EQ(0, Pair(phone, port, L"Phone", kMac, m_server.Pin()));
    ASSERT_EQ(0, SetSave(phone, "game", "level 1"));

    // Fill the disk to its last byte.
    const std::string filler = home + "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'f');
        for (int i = 0; i < 1024 && out.write(block.data(), block.size()); ++i) {
        }
    }
    EXPECT_EQ(result::kSettingsNotSaved, SetSave(phone, "game", "level 2"));
    // The refused value is gone from memory too.
    EXPECT_EQ("level 1", GetSave(phone, "game"));

    fs::remove(filler);
    ASSERT_EQ(0, SetSave(phone, "other", "x"));
    EXPECT_EQ("level 1", StoredValue(home, "game", "Devices/Device0/Saves"));
    phone.Close();
    ASSERT_EQ(0, m_server.Terminate(15000));

    ASSERT_TRUE(m_server.Start(home, port));
    ASSERT_EQ(0, PairAgain(phone, port, L"Phone", kMac, m_server.Pin()));
    EXPECT_EQ("level 1", GetSave(phone, "game"));
    EXPECT_EQ("x", GetSave(phone, "other"));
}

}  // namespace
