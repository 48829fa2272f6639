// What paired devices can make the settings file hold through their saves
// (2100), against the running vortan-sync: each device's saves stop at their
// total with 1002, the saves it already has stay readable, and "config.cfg",
// which every save and authorisation rewrites whole, grows by about a
// megabyte per device at most. (Each rewrite of a file of many megabytes
// waits for the disk, so the run keeps to a few devices: the bound is per
// device.)
//
// Prints one line of figures, "SAVES: ...", for the record.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "EndToEndSupport.h"
#include "foundation/ResultCodes.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;

constexpr int kDevices = 8;
// The largest value a save may hold.
constexpr size_t kValueBytes = 1024 * 1024;
// A device's saves as the file holds them, and what else the file holds.
constexpr size_t kDeviceSavesBound = kValueBytes + 4 * 1024;
constexpr size_t kRestOfTheFile = 64 * 1024;

std::string DeviceMac(int index) {
    return "02:00:00:00:50:" + std::to_string(10 + index);
}

TEST(SavesBound, DevicesFillingTheirSavesKeepTheSettingsFileSmall) {
    const std::string home = MakeHome("saves");
    CServerProcess server;
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    const std::string value(kValueBytes, 'v');
    long long slowestSaveMs = 0;
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        CDeviceTestClient phone(30000);
        ASSERT_EQ(0, Pair(phone, server.Port(), L"Phone " + std::to_wstring(i), DeviceMac(i),
                          server.Pin()));
        DeviceMessage reply;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(phone.Request(eSetSaves, SaveBody("game", value), &reply));
        slowestSaveMs = std::max<long long>(
            slowestSaveMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
        EXPECT_EQ(result::kOk, reply.code);
        // The total is reached: a second save of any size is refused, and
        // so is growing the first.
        ASSERT_TRUE(phone.Request(eSetSaves, SaveBody("more", std::string(8 * 1024, 'm')), &reply));
        EXPECT_EQ(result::kSettingsNotSaved, reply.code);
        ASSERT_TRUE(phone.Request(eSetSaves, SaveBody("game", value + "v"), &reply));
        EXPECT_EQ(result::kSettingsNotSaved, reply.code);
        // What is stored stays, and the connection goes on.
        ASSERT_TRUE(phone.Request(eGetSaves, SaveBody("game", ""), &reply));
        EXPECT_EQ(result::kOk, reply.code);
        EXPECT_EQ(kValueBytes,
                  CDeviceTestClient::ReadAttribute(reply.body, "Save", "value").size());
    }
    const size_t configBytes = ReadFile(fs::path(home) / "config.cfg").size();
    std::cout << "SAVES: devices=" << kDevices << " value_bytes=" << kValueBytes
              << " config_bytes=" << configBytes << " slowest_save_ms=" << slowestSaveMs
              << std::endl;
    EXPECT_LE(configBytes, kDevices * kDeviceSavesBound + kRestOfTheFile);
    EXPECT_GE(configBytes, kDevices * kValueBytes);
}

}  // namespace
