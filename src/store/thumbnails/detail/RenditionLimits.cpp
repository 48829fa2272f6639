#include "store/detail/RenditionLimits.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "foundation/CVRLog.h"
#include "foundation/MemoryRelease.h"

namespace thumbnails {
namespace {

constexpr uint64_t kMebibyte = uint64_t{1} << 20;

// The process's address space now (the first field of /proc/self/statm, in
// pages); 0 when it cannot be read.
uint64_t AddressSpaceNow() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    if (!(statm >> pages)) {
        return 0;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

}  // namespace

uint64_t RenditionAddressSpaceLimit(uint64_t startBytes, unsigned cores) {
    return startBytes + kRenditionAllocatorHeaps * kHeapReservation +
           uint64_t{cores == 0 ? 1 : cores} * kThreadReservationPerCore + kDecodeAddressSpace;
}

void BoundRenditionProcess() {
    if (kSanitizerBuild) {
        CVRLog::LogData("vortan-thumbnailer: no address-space limit in a sanitizer build, whose "
                        "shadow memory reserves terabytes of it");
        return;
    }
    LimitAllocatorHeaps(kRenditionAllocatorHeaps);
    // Large blocks (every picture) are mapped and unmapped on their own,
    // never kept in a heap that would then grow past its reservation.
    BoundRetainedFreeMemory();
    const uint64_t start = AddressSpaceNow();
    if (start == 0) {
        CVRLog::LogData("vortan-thumbnailer: no address-space limit: /proc/self/statm cannot be "
                        "read");
        return;
    }
    uint64_t limit = RenditionAddressSpaceLimit(start, std::thread::hardware_concurrency());
    struct rlimit bound {};
    // A lower limit inherited from whoever started the server stays.
    if (::getrlimit(RLIMIT_AS, &bound) == 0 && bound.rlim_max != RLIM_INFINITY &&
        bound.rlim_max < limit) {
        limit = bound.rlim_max;
    }
    bound.rlim_cur = limit;
    bound.rlim_max = limit;
    if (::setrlimit(RLIMIT_AS, &bound) != 0) {
        CVRLog::LogData(std::string("vortan-thumbnailer: setrlimit(RLIMIT_AS) failed, no "
                                    "address-space limit: ") +
                        ::strerror(errno));
        return;
    }
    CVRLog::LogData("vortan-thumbnailer: address space limited to " +
                    std::to_string(limit / kMebibyte) + " MiB (" +
                    std::to_string(start / kMebibyte) + " MiB at the start)");
}

}  // namespace thumbnails
