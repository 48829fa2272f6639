// What the running vortan-sync keeps of the memory its devices' requests
// took: a browse list of a large library, and devices that work and leave.
// The allocator keeps freed memory in its heaps unless it is asked to give
// it back, so a server could hold the largest moment of every heap for
// good. Sizes come from /proc (smaps_rollup "Anonymous": the heaps, stacks
// and buffers, not the mapped program).
//
// Prints lines of figures, "BROWSE MEMORY: ...", "DEVICES LEFT: ...", for
// the record.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "protocol/FrameHeader.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;

constexpr size_t kBrowsedLibraryFiles = kSanitizedBuild ? 5000 : 50000;
// A browse list of the library over the idle size, and what it may keep:
// the digests it added to the hash cache, which lives for the process.
constexpr long kListingPeakBoundKib = 96 * 1024;
constexpr long kListingKeptBoundKib = 32 * 1024;
constexpr int kLeavingDevices = 12;
constexpr int kLeavingRounds = 6;
// What devices that came and went may leave behind.
constexpr long kLeftBehindBoundKib = 12 * 1024;
constexpr int kListReplyTimeoutMs = 120000;
// Each leaving device's list, large enough to spread its work over the
// heaps; sanitizer builds, whose memory figures are not checked, keep the
// behaviour with a tenth of it.
constexpr size_t kLeavingListBytes = (kSanitizedBuild ? 90 : 900) * 1024;

std::string WholeBrowseRequest(const std::string& mac) {
    return std::string(kDeclaration) + "<Root><FileListInfo mac=\"" + mac +
           "\" filetypes=\"-1\"/></Root>";
}

class MemoryReturnTest : public ::testing::Test {
protected:
    void SetUp() override { m_home = MakeHome("memory-return"); }

    // Empty files below the device's Photo folder, in camera folders.
    void MakeLibrary(const std::string& device, size_t count) {
        const fs::path photo = Storage(m_home) / device / "Photo";
        for (size_t i = 0; i < count; ++i) {
            const fs::path folder = photo / ("DCIM/" + std::to_string(100 + i / 1000) + "APPLE");
            if (i % 1000 == 0) {
                fs::create_directories(folder);
            }
            const std::string file = (folder / ("IMG_" + std::to_string(i) + ".JPG")).string();
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << file;
            const struct timespec times[2] = {{1600000000 + static_cast<long>(i), 0},
                                              {1600000000 + static_cast<long>(i), 0}};
            ASSERT_EQ(0, ::futimens(fd, times));
            ::close(fd);
        }
    }

    // The anonymous size once it has stopped moving.
    long SettledAnonymousKib() {
        long last = -1;
        long now = m_server.AnonymousKib();
        for (int i = 0; i < 30 && now != last; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            last = now;
            now = m_server.AnonymousKib();
        }
        return now;
    }

    // Waits until the server runs no more threads than `threads` (its
    // connections' threads have ended); bounded, about twenty seconds.
    bool ThreadsBackTo(long threads) {
        return Eventually([&] { return m_server.ThreadCount() <= threads; }, 20000);
    }

    std::string m_home;
    CServerProcess m_server;
};

TEST_F(MemoryReturnTest, ABrowseListOfALargeLibraryIsGivenBackOnceSent) {
    const std::string mac = "02:00:00:00:31:a1";
    MakeLibrary("Viewer", kBrowsedLibraryFiles);
    ASSERT_TRUE(m_server.Start(m_home, test_support::FreeLoopbackPort()));
    CDeviceTestClient viewer(kListReplyTimeoutMs);
    ASSERT_EQ(0, Pair(viewer, m_server.Port(), L"Viewer", mac, m_server.Pin(), eConnBrowse));
    const long idle = SettledAnonymousKib();
    ASSERT_TRUE(m_server.ResetPeakResident());
    const long residentBefore = m_server.ResidentKib();

    DeviceMessage reply;
    ASSERT_TRUE(viewer.Send(eGetMediaFileList, WholeBrowseRequest(mac)));
    // The reply is larger than the client takes whole: its header tells the
    // size, and the rest is read and counted.
    const std::vector<char> header = viewer.ReadRaw(kFrameHeaderSize);
    ASSERT_EQ(kFrameHeaderSize, header.size());
    const size_t body = static_cast<size_t>(DecodeFrameHeader(header.data()).bodyLength);
    size_t read = 0;
    std::string start;
    while (read < body) {
        const std::vector<char> piece = viewer.ReadRaw(std::min<size_t>(body - read, 1 << 20));
        ASSERT_FALSE(piece.empty());
        if (start.size() < 256) {
            start.append(piece.data(), std::min<size_t>(piece.size(), 256));
        }
        read += piece.size();
    }
    EXPECT_NE(std::string::npos, start.find("<StandardResponse code=\"0\""));
    const long peak = m_server.PeakResidentKib() - residentBefore;
    const long kept = SettledAnonymousKib() - idle;
    std::cout << "BROWSE MEMORY: " << kBrowsedLibraryFiles << " files, reply " << body / 1024
              << " KiB, peak +" << peak / 1024 << " MiB, kept " << kept / 1024 << " MiB"
              << std::endl;
    if (!kSanitizedBuild) {
        EXPECT_LE(peak, kListingPeakBoundKib);
        EXPECT_LE(kept, kListingKeptBoundKib);
    }
}

TEST_F(MemoryReturnTest, DevicesThatWorkedAndLeftLeaveTheServerNearIdle) {
    ASSERT_TRUE(m_server.Start(m_home, test_support::FreeLoopbackPort()));
    // Its last threads start a moment after the port opens.
    const long idle = SettledAnonymousKib();
    const long idleThreads = m_server.ThreadCount();
    // Each device works on a connection of its own, so that the work is
    // spread over every heap the allocator keeps, in pieces small enough
    // that no single reply gives its memory back by itself.
    std::atomic<int> failed{0};
    std::mutex reasonsMutex;
    std::string reasons;
    const auto fail = [&](int d, const std::string& what) {
        ++failed;
        std::lock_guard<std::mutex> lock(reasonsMutex);
        reasons += "device " + std::to_string(d) + ": " + what + "\n";
    };
    // Made before any device connects: a device that made its next list
    // between two requests was silent long enough on a loaded machine for
    // the server to end its connection, as it ends any silent one.
    std::vector<std::string> lists;
    for (int round = 0; round < kLeavingRounds; ++round) {
        lists.push_back(NewFilesCheckList(kLeavingListBytes, "R" + std::to_string(round) + "_"));
    }
    std::vector<std::thread> devices;
    for (int d = 0; d < kLeavingDevices; ++d) {
        devices.emplace_back([&, d] {
            char mac[32];
            std::snprintf(mac, sizeof mac, "02:00:00:00:31:%02x", d);
            CDeviceTestClient phone(kListReplyTimeoutMs);
            DeviceMessage reply;
            const int paired = Pair(phone, m_server.Port(), L"Phone " + std::to_wstring(d), mac,
                                    m_server.Pin(), eConnSync, "127.0.31." + std::to_string(d + 1));
            if (paired != 0) {
                fail(d, "pairing answered " + std::to_string(paired));
                return;
            }
            for (int round = 0; round < kLeavingRounds; ++round) {
                const bool answered = phone.Request(eCheckMediaFilesList, lists[round], &reply);
                if (!answered || reply.code != 0) {
                    const std::string why =
                        answered ? "answered " + std::to_string(reply.code) : "not answered";
                    fail(d, "list " + std::to_string(round) + " " + why);
                    return;
                }
            }
        });
    }
    for (std::thread& device : devices) {
        device.join();
    }
    ASSERT_EQ(0, failed.load()) << reasons;
    ASSERT_TRUE(ThreadsBackTo(idleThreads)) << m_server.ThreadCount() << " threads, " << idleThreads << " at idle";
    const long left = SettledAnonymousKib() - idle;
    std::cout << "DEVICES LEFT: " << kLeavingDevices << " devices, anonymous memory idle "
              << idle / 1024 << " MiB, afterwards " << left / 1024 << " MiB more" << std::endl;
    if (!kSanitizedBuild) {
        EXPECT_LE(left, kLeftBehindBoundKib);
    }
}

}  // namespace
