// Section "hash_cache_start": what a hash cache of N entries costs the start
// of the real vortan-sync and its idle process. The executable is started on
// an application folder whose "hashes.cfg" holds N entries, until it prints
// its port and PIN, then its resident size is read; beside it the same start
// with no cache at all, and the plain read of the same file (its bytes into
// a buffer, from the page cache as the start reads it). Printed: the start's
// median time over three starts (after one start that is not counted), what
// the cache adds to it and that as a multiple of the plain read, and what
// it adds to the resident size (and to its peak during the start).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ScaleSections.h"
#include "ServerRuns.h"
#include "foundation/UniqueFd.h"
#include "support/BenchStatistics.h"
#include "support/FreeLoopbackPort.h"
#include "support/ServerProcess.h"

namespace scale_bench {
namespace {

constexpr int kCountedStarts = 3;

struct StartFigures {
    double seconds = -1;
    double residentMiB = 0;
    double peakMiB = 0;
};

// The median start of `home` (one more start beforehand is not counted:
// it makes the first-start settings and fills the page cache).
StartFigures MeasureStarts(const std::string& home) {
    std::vector<double> seconds;
    std::vector<double> resident;
    std::vector<double> peak;
    for (int run = 0; run <= kCountedStarts; ++run) {
        test_support::CServerProcess server;
        const Clock::time_point start = Clock::now();
        if (!server.Start(home, test_support::FreeLoopbackPort(), 120000)) {
            std::printf("  the server did not start in %s\n", home.c_str());
            return StartFigures();
        }
        const double took = SecondsSince(start);
        const long rss = server.ResidentKib();
        const long hwm = server.PeakResidentKib();
        (void)server.Terminate(60000);
        if (run > 0) {
            seconds.push_back(took);
            resident.push_back(rss / 1024.0);
            peak.push_back(hwm / 1024.0);
        }
    }
    return StartFigures{test_support::Median(seconds), test_support::Median(resident),
                        test_support::Median(peak)};
}

// The median time to read `file` whole into a buffer.
double PlainRead(const std::string& file) {
    std::vector<double> seconds;
    std::vector<char> buffer(1024 * 1024);
    for (int run = 0; run < kCountedStarts; ++run) {
        const Clock::time_point start = Clock::now();
        utils::CUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        while (fd.IsValid() && ::read(fd.Get(), buffer.data(), buffer.size()) > 0) {
        }
        seconds.push_back(SecondsSince(start));
    }
    return test_support::Median(seconds);
}

void HashCacheStart(const ScaleContext& context) {
    CScratchFolder scratch;
    if (!scratch.IsValid()) {
        std::printf("  no scratch folder could be made\n");
        return;
    }
    const StartFigures empty = MeasureStarts(scratch.Home("empty"));
    std::printf("  no hash cache: start %.3f s, resident %.1f MiB (peak %.1f MiB)\n", empty.seconds,
                empty.residentMiB, empty.peakMiB);
    for (const size_t entries : context.sizes) {
        const std::string home = scratch.Home("cache-" + std::to_string(entries));
        if (!WriteHashCache(home, entries)) {
            std::printf("  %zu entries: the cache file could not be written\n", entries);
            continue;
        }
        const double fileMiB =
            boost::filesystem::file_size(home + "hashes.cfg") / (1024.0 * 1024.0);
        const StartFigures cache = MeasureStarts(home);
        const double read = PlainRead(home + "hashes.cfg");
        const double added = cache.seconds - empty.seconds;
        std::printf(
            "  %zu entries (%.1f MiB file): start %.3f s, %.3f s added (plain read of the file "
            "%.3f s, added/read %.1f); resident %.1f MiB, %.1f MiB added (peak %.1f MiB, %.1f "
            "added)\n",
            entries, fileMiB, cache.seconds, added, read, read > 0 ? added / read : 0.0,
            cache.residentMiB, cache.residentMiB - empty.residentMiB, cache.peakMiB,
            cache.peakMiB - empty.peakMiB);
        std::fflush(stdout);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(home, ignored);
    }
}

}  // namespace

VORTAN_SCALE_SECTION("hash_cache_start", HashCacheStart);

}  // namespace scale_bench
