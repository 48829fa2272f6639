// The running executable, headless, tells of a storage folder that is not
// there from its start on, on standard error, without a phone connecting,
// and serves phones again once the folder is back.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>

#include "foundation/AppPaths.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"
#include "support/FreeLoopbackPort.h"
#include "support/ServerProcess.h"

namespace storage_watch_executable_test {
namespace {

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::CServerProcess;
using test_support::DeviceMessage;

TEST(StorageWatchExecutable, AStartWithoutItsStorageSaysSoAndRecoversWhenItIsBack) {
    const std::string home = ApplicationFolder() + "watched home/";
    fs::remove_all(home);
    const fs::path storage = fs::path(home) / "VORTANSyncStorage";
    const fs::path away = fs::path(home) / "renamed storage";
    {
        // The first start makes the storage folder with its marker.
        CServerProcess first;
        ASSERT_TRUE(first.Start(home, test_support::FreeLoopbackPort()));
        ASSERT_EQ(0, first.Terminate(30000));
    }
    ASSERT_TRUE(fs::is_directory(storage));
    fs::rename(storage, away);

    CServerProcess server;
    server.SetCaptureStandardError(true);
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    const std::string line = server.WaitForLine("VORTAN Sync: Storage folder missing", 30000);
    EXPECT_NE(std::string::npos, line.find(storage.string())) << line;
    EXPECT_NE(std::string::npos, line.find("renamed, moved or deleted")) << line;

    // Put back: served again, with no restart and no phone needed to notice.
    fs::rename(away, storage);
    bool served = false;
    for (int attempt = 0; attempt < 300 && !served; ++attempt) {
        CDeviceTestClient device;
        DeviceMessage reply;
        ASSERT_TRUE(device.Connect(server.Port()));
        // Refused with 103 while the folder is still taken for missing.
        served = device.Handshake(eConnSync, &reply) && reply.code == 0;
        if (!served) {
            (void)server.WaitForLine("never printed", 100);
        }
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(0, server.Terminate(30000));
}

}  // namespace
}  // namespace storage_watch_executable_test
