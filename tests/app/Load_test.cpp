// The running vortan-sync executable under load: fifteen phones upload at
// once (a full device pool) while administration clients poll the
// preferences. Every file must arrive whole, a sixteenth phone must be
// refused without harm, and the server's threads and memory must come back
// down once the phones have gone.
//
// Prints one line of figures, "LOAD: ...", for the record; nothing here
// asserts on speed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;

constexpr int kDevices = 15;  // the device pool's capacity
constexpr int kFilesPerDevice = 4;
constexpr int kAdminClients = 2;
// Slack for "back to idle": glibc keeps some freed arena memory, and the
// log and the digest cache have grown.
constexpr long kRssSlackKib = 48 * 1024;
// What a second, identical round may add on top of the first (measured:
// about 4 MiB, levelling off after a few rounds).
constexpr long kRoundGrowthKib = 16 * 1024;

std::string DeviceName(int index) { return "Phone " + std::to_string(index); }

std::string DeviceMac(int index) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:20:%02x", index);
    return mac;
}

// Sizes from a quarter MiB to past one 2 MiB raw piece, different per file.
// Sanitizer builds run every byte through instrumented digests on both
// sides; smaller files keep them inside the time limit and still put all
// fifteen connections to work at once.
constexpr size_t kSizeDivisor = kSanitizedBuild ? 8 : 1;

size_t FileSize(int round, int device, int file) {
    return (256 * 1024 +
            static_cast<size_t>((round * 3 + device * 7 + file * 13) % 10) * 230 * 1024) /
               kSizeDivisor +
           17;
}

unsigned Seed(int round, int device, int file) {
    return static_cast<unsigned>(round * 10000 + device * 100 + file + 1);
}

std::string FileName(int round, int file) {
    return "IMG_" + std::to_string(round) + "_" + std::to_string(file) + ".JPG";
}

struct RoundFigures {
    int files = 0;
    long long bytes = 0;
    int digestMismatches = 0;
    int polls = 0;
    long peakRss = 0;
    long peakThreads = 0;
};

// One round: fifteen phones pair, a sixteenth is refused, then all fifteen
// upload their files while the administration clients poll; every stored
// file is compared with what its phone sent.
RoundFigures RunRound(CServerProcess& server, const std::string& home, int round) {
    const uint16_t port = server.Port();
    std::atomic<int> paired{0};
    std::atomic<bool> go{false};
    std::atomic<bool> devicesDone{false};
    std::atomic<int> digestMismatches{0};
    std::atomic<int> failedUploads{0};
    std::atomic<long long> bytesUploaded{0};
    std::atomic<int> filesUploaded{0};
    // What went wrong, phone by phone, for the failure message.
    std::mutex notesLock;
    std::string notes;
    const auto Note = [&notesLock, &notes](const std::string& note) {
        std::lock_guard<std::mutex> hold(notesLock);
        notes += note + "; ";
    };
    std::vector<std::thread> devices;
    for (int d = 0; d < kDevices; ++d) {
        devices.emplace_back([&, d] {
            CDeviceTestClient phone;
            const std::wstring name = utf8_to_utf16(DeviceName(d));
            // Each phone from an address of its own, as on a real network:
            // one address holds only a few connections not yet authorised.
            const int pairing = Pair(phone, port, name, DeviceMac(d), server.Pin(), eConnSync,
                                     "127.0.8." + std::to_string(d + 1));
            if (pairing != 0) {
                failedUploads += kFilesPerDevice;
                Note(DeviceName(d) + " not paired: " + std::to_string(pairing));
                ++paired;
                return;
            }
            ++paired;
            // Bounded wait for the main thread's go (it gives up at 20 s).
            for (int waited = 0; !go.load() && waited < 20000; waited += 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (int f = 0; f < kFilesPerDevice; ++f) {
                const std::string bytes = Pattern(FileSize(round, d, f), Seed(round, d, f));
                const std::string file = FileName(round, f);
                const int uploaded = Upload(phone, file, kPhotoFile, bytes, Digest(bytes));
                if (uploaded != 0) {
                    ++failedUploads;
                    Note(DeviceName(d) + " " + file + " answered " + std::to_string(uploaded));
                    continue;
                }
                ++filesUploaded;
                bytesUploaded += static_cast<long long>(bytes.size());
            }
        });
    }
    std::atomic<int> polls{0};
    std::atomic<int> failedPolls{0};
    std::vector<std::thread> admins;
    for (int a = 0; a < kAdminClients; ++a) {
        admins.emplace_back([&] {
            CDeviceTestClient admin;
            DeviceMessage reply;
            if (!admin.Connect(port) || !admin.Handshake(eConnGui, &reply) || reply.code != 0) {
                ++failedPolls;
                return;
            }
            // Bounded: stops with the devices, or after 20000 polls.
            for (int i = 0; i < 20000 && !devicesDone.load(); ++i) {
                if (!admin.Request(eGetPreferences, "", &reply) || reply.code != 0) {
                    ++failedPolls;
                    return;
                }
                ++polls;
            }
        });
    }

    EXPECT_TRUE(Eventually([&] { return paired.load() == kDevices; }, 20000));
    // The pool is full: a sixteenth phone is refused without a reply, and
    // administration clients (a pool of their own) still get in.
    {
        CDeviceTestClient sixteenth;
        DeviceMessage reply;
        EXPECT_TRUE(sixteenth.Connect(port));
        EXPECT_FALSE(sixteenth.Handshake(eConnSync, &reply)) << "code " << reply.code;
        EXPECT_EQ(eServerSyncing, ServerStatus(port));
    }
    RoundFigures figures;
    figures.peakRss = server.ResidentKib();
    figures.peakThreads = server.ThreadCount();
    go = true;
    std::atomic<int> finished{0};
    std::thread joiner([&] {
        for (std::thread& t : devices) {
            t.join();
        }
        devicesDone = true;
        finished = 1;
    });
    // Sampled while the phones work; bounded by the phones' own time-outs.
    for (int i = 0; i < 60000 / 20 && finished.load() == 0; ++i) {
        figures.peakRss = std::max(figures.peakRss, server.ResidentKib());
        figures.peakThreads = std::max(figures.peakThreads, server.ThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    joiner.join();
    for (std::thread& t : admins) {
        t.join();
    }

    EXPECT_EQ(0, failedUploads.load()) << notes;
    EXPECT_EQ(0, failedPolls.load());
    EXPECT_GT(polls.load(), 0);
    for (int d = 0; d < kDevices; ++d) {
        for (int f = 0; f < kFilesPerDevice; ++f) {
            const fs::path stored =
                Storage(home) / DeviceName(d) / "Photo" / (FileName(round, f));
            const std::string expected = Digest(Pattern(FileSize(round, d, f), Seed(round, d, f)));
            if (Digest(ReadFile(stored)) != expected) {
                ++digestMismatches;
                ADD_FAILURE() << stored << " differs from what its device sent";
            }
        }
    }
    EXPECT_EQ(0, digestMismatches.load());

    figures.files = filesUploaded.load();
    figures.bytes = bytesUploaded.load();
    figures.digestMismatches = digestMismatches.load();
    figures.polls = polls.load();
    return figures;
}

TEST(Load, FifteenDevicesUploadWhileAdministratorsPoll) {
    ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram())) << "build the vortan-sync target first";
    const std::string home = MakeHome("load");
    CServerProcess server;
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    const uint16_t port = server.Port();

    // One round trip of each kind first, so that what is made once per
    // process is counted in the idle level.
    {
        CDeviceTestClient warmUp;
        ASSERT_EQ(0, Pair(warmUp, port, L"Warm Up", "02:00:00:00:20:ff", server.Pin()));
        const std::string bytes = Pattern(300 * 1024, 999);
        ASSERT_EQ(0, Upload(warmUp, "warm.JPG", kPhotoFile, bytes, Digest(bytes)));
        ASSERT_NE(-1, ServerStatus(port));
    }
    ASSERT_TRUE(Eventually([&] { return server.ThreadCount() > 0 && ServerStatus(port) == eServerReady; },
                           10000));
    // Settled: the same count twice in a row.
    long idleThreads = server.ThreadCount();
    ASSERT_TRUE(Eventually(
        [&] {
            const long now = server.ThreadCount();
            const bool same = now == idleThreads;
            idleThreads = now;
            return same;
        },
        5000));
    const long idleRss = server.ResidentKib();
    ASSERT_GT(idleThreads, 0);
    ASSERT_GT(idleRss, 0);

    const RoundFigures first = RunRound(server, home, 0);
    if (::testing::Test::HasFailure()) {
        return;
    }
    // Back down once the phones are gone: every connection thread ended.
    EXPECT_TRUE(Eventually([&] { return server.ThreadCount() <= idleThreads; }, 10000))
        << "threads: idle " << idleThreads << ", now " << server.ThreadCount();
    long afterRss = server.ResidentKib();
    EXPECT_TRUE(Eventually(
        [&] {
            afterRss = server.ResidentKib();
            return kSanitizedBuild || afterRss <= idleRss + kRssSlackKib;
        },
        10000))
        << "resident KiB: idle " << idleRss << ", peak " << first.peakRss << ", after " << afterRss;
    // The pool has room again.
    EXPECT_TRUE(FreshHandshakeWorks(port));

    // A second round must not leave more behind than the first: what the
    // first kept is the allocator's, what grows per round is a leak.
    const RoundFigures second = RunRound(server, home, 1);
    EXPECT_TRUE(Eventually([&] { return server.ThreadCount() <= idleThreads; }, 10000));
    long secondRss = server.ResidentKib();
    EXPECT_TRUE(Eventually(
        [&] {
            secondRss = server.ResidentKib();
            return kSanitizedBuild || secondRss <= afterRss + kRoundGrowthKib;
        },
        10000))
        << "resident KiB after the first round " << afterRss << ", after the second " << secondRss;
    EXPECT_TRUE(server.IsRunning());
    const long peakRss = std::max(first.peakRss, second.peakRss);

    std::cout << "LOAD: devices=" << kDevices << " rounds=2 files=" << first.files + second.files
              << " bytes=" << first.bytes + second.bytes
              << " digest_mismatches=" << first.digestMismatches + second.digestMismatches
              << " admin_polls=" << first.polls + second.polls << " idle_threads=" << idleThreads
              << " peak_threads=" << std::max(first.peakThreads, second.peakThreads)
              << " idle_rss_kib=" << idleRss << " peak_rss_kib=" << peakRss
              << " after_round1_rss_kib=" << afterRss << " after_round2_rss_kib=" << secondRss
              << " peak_rss_per_connection_kib=" << (peakRss - idleRss) / kDevices << std::endl;
    EXPECT_EQ(0, server.Terminate(15000));
}

}  // namespace
