// Paired devices that hold the server's places by sending their request
// bodies a byte a second, against the running vortan-sync executable, each
// from a loopback address of its own (127.0.x.y): every place of an
// authorised connection taken this way is freed once the body's time is
// up, and a phone that kept trying gets in. Prints its figures.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "protocol/CIncomingConnection.h"
#include "protocol/FrameHeader.h"
#include "server/CServerCore.h"
#include "support/ServerProcess.h"

namespace slow_bodies {
namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when the server has closed `fd` (end of stream or an error).
bool ClosedByServer(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(SlowBodies, DevicesTricklingTheirBodiesHoldNoPlaceBeyondTheBodysTime) {
    ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram())) << "build the vortan-sync target first";
    const std::string home = MakeHome("slow bodies");
    CServerProcess server;
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));

    // Every place of an authorised connection, each device at an address of
    // its own; the first bytes of a 60,000-byte check list go out at once.
    constexpr int kDevices = CServerCore::kPoolCapacity;
    constexpr size_t kBody = 60000;
    const std::vector<char> frame = CDeviceTestClient::Frame(
        eCheckMediaFilesList, 1, NewFilesCheckList(kBody, "slow"));
    std::vector<std::unique_ptr<CDeviceTestClient>> devices;
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(std::make_unique<CDeviceTestClient>());
        ASSERT_EQ(0, Pair(*devices.back(), server.Port(), L"Slow " + std::to_wstring(i),
                          "02:00:00:00:45:" + std::to_string(10 + i), server.Pin(), eConnSync,
                          "127.0.45." + std::to_string(1 + i)))
            << i;
        ASSERT_TRUE(devices.back()->SendRaw(frame.data(), kFrameHeaderSize + 16)) << i;
    }
    const Clock::time_point start = Clock::now();

    // A byte a second from each, until the server closes it; meanwhile a
    // phone tries to get in every half second.
    std::vector<double> closedAfter(kDevices, -1);
    size_t sent = kFrameHeaderSize + 16;
    double phoneIn = -1;
    int phoneTries = 0;
    Clock::time_point nextByte = start;
    while (SecondsSince(start) < 90 && (phoneIn < 0 || std::count(closedAfter.begin(),
                                                                   closedAfter.end(), -1) > 0)) {
        if (Clock::now() >= nextByte && sent < frame.size()) {
            for (int i = 0; i < kDevices; ++i) {
                if (closedAfter[static_cast<size_t>(i)] < 0) {
                    (void)devices[static_cast<size_t>(i)]->SendRaw(&frame[sent], 1);
                }
            }
            ++sent;
            nextByte += std::chrono::seconds(1);
        }
        for (int i = 0; i < kDevices; ++i) {
            if (closedAfter[static_cast<size_t>(i)] < 0 &&
                ClosedByServer(devices[static_cast<size_t>(i)]->GetSocket())) {
                closedAfter[static_cast<size_t>(i)] = SecondsSince(start);
            }
        }
        if (phoneIn < 0) {
            ++phoneTries;
            CDeviceTestClient phone;
            if (Pair(phone, server.Port(), L"Phone", "02:00:00:00:45:01", server.Pin(), eConnSync,
                     "127.0.46.1") == 0) {
                phoneIn = SecondsSince(start);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // The body's time: the floor and its length at a slow phone's rate.
    const ConnectionTimeouts limits;
    const double allowed = limits.messageFloorMilliseconds / 1000.0 +
                           static_cast<double>(frame.size() - kFrameHeaderSize) /
                               limits.bodyBytesPerSecond;
    const double latest = *std::max_element(closedAfter.begin(), closedAfter.end());
    std::printf("[ figure ] %d devices sending a %zu-byte body a byte a second from %d addresses: "
                "all closed within %.1f s (the body's time %.1f s); a phone trying every 0.5 s "
                "got in after %.1f s (%d tries)\n",
                kDevices, frame.size() - kFrameHeaderSize, kDevices, latest, allowed, phoneIn,
                phoneTries);
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(closedAfter[static_cast<size_t>(i)], 0);
        // A little of the time passed before the clock started; the rest
        // is the margin of a loaded machine.
        EXPECT_LT(closedAfter[static_cast<size_t>(i)], allowed + 10);
    }
    EXPECT_GE(phoneIn, 0);
    EXPECT_LT(phoneIn, allowed + 10);
    EXPECT_TRUE(server.IsRunning());
}

}  // namespace
}  // namespace slow_bodies
