// Section "hash_cache_save": what saving a hash cache of N entries costs the
// other devices of the real vortan-sync. The executable starts on an
// application folder whose "hashes.cfg" holds N entries; one device uploads
// a file and then reports its sync complete (2006), which saves the whole
// cache, while a second device uploads 64 KiB files one after the other on
// its own connection. Printed: how long the 2006 took to be answered, the
// second device's longest upload (request to reply) while it ran, and its
// longest upload over two seconds before it, the baseline.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScaleSections.h"
#include "ServerRuns.h"
#include "app/EndToEndSupport.h"
#include "support/FreeLoopbackPort.h"
#include "support/ServerProcess.h"

namespace scale_bench {
namespace {

using namespace end_to_end;

constexpr size_t kUploadBytes = 64 * 1024;
const char kSaverMac[] = "02:00:00:00:31:10";
const char kUploaderMac[] = "02:00:00:00:31:11";

struct TimedUpload {
    Clock::time_point start;
    Clock::time_point end;
};

// The longest of the `uploads` that overlap [from, to], in milliseconds.
double LongestOverlapping(const std::vector<TimedUpload>& uploads, Clock::time_point from,
                          Clock::time_point to) {
    double longest = 0;
    for (const TimedUpload& upload : uploads) {
        if (upload.end >= from && upload.start <= to) {
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(upload.end - upload.start).count());
        }
    }
    return longest;
}

void MeasureSave(const CScratchFolder& scratch, size_t entries) {
    const std::string home = scratch.Home("save-" + std::to_string(entries));
    if (!WriteHashCache(home, entries)) {
        std::printf("  %zu entries: the cache file could not be written\n", entries);
        return;
    }
    test_support::CServerProcess server;
    if (!server.Start(home, test_support::FreeLoopbackPort(), 120000)) {
        std::printf("  %zu entries: the server did not start\n", entries);
        return;
    }
    CDeviceTestClient saver(120000);
    CDeviceTestClient uploader(30000);
    if (Pair(saver, server.Port(), L"Saver", kSaverMac, server.Pin()) != 0 ||
        Pair(uploader, server.Port(), L"Uploader", kUploaderMac, server.Pin()) != 0) {
        std::printf("  %zu entries: the devices could not pair\n", entries);
        return;
    }
    // A change, so that the 2006 has something to save.
    const std::string photo = Pattern(kUploadBytes, 1);
    if (Upload(saver, "IMG_SAVER.JPG", kPhotoFile, photo, Digest(photo)) != 0) {
        std::printf("  %zu entries: the first upload failed\n", entries);
        return;
    }

    std::vector<TimedUpload> uploads;
    std::mutex uploadsLock;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    const std::string bytes = Pattern(kUploadBytes, 2);
    const std::string digest = Digest(bytes);
    std::thread other([&] {
        for (int i = 0; !stop.load(); ++i) {
            const Clock::time_point start = Clock::now();
            if (Upload(uploader, "IMG_" + std::to_string(i) + ".JPG", kPhotoFile, bytes,
                                   digest) != 0) {
                failed.store(true);
                return;
            }
            std::lock_guard<std::mutex> lock(uploadsLock);
            uploads.push_back({start, Clock::now()});
        }
    });
    const Clock::time_point before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Clock::time_point saveStart = Clock::now();
    const int code = CompleteSync(saver, "2024-02-01 00:00:00");
    const Clock::time_point saveEnd = Clock::now();
    // Uploads that began during the save end a little after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.store(true);
    other.join();
    if (code != 0 || failed.load()) {
        std::printf("  %zu entries: the 2006 or an upload failed\n", entries);
        return;
    }
    std::lock_guard<std::mutex> lock(uploadsLock);
    const double during = LongestOverlapping(uploads, saveStart, saveEnd);
    const double baseline = LongestOverlapping(uploads, before, saveStart);
    std::printf(
        "  %zu entries: 2006 answered in %.3f s; other device's longest upload during it %.1f ms "
        "(over 2 s before it: %.1f ms, ratio %.1f; %zu uploads in all)\n",
        entries, std::chrono::duration<double>(saveEnd - saveStart).count(), during, baseline,
        baseline > 0 ? during / baseline : 0.0, uploads.size());
    std::fflush(stdout);
}

void HashCacheSave(const ScaleContext& context) {
    CScratchFolder scratch;
    if (!scratch.IsValid()) {
        std::printf("  no scratch folder could be made\n");
        return;
    }
    for (const size_t entries : context.sizes) {
        MeasureSave(scratch, entries);
    }
}

}  // namespace

VORTAN_SCALE_SECTION("hash_cache_save", HashCacheSave);

}  // namespace scale_bench
