#include "foundation/MemoryRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    if (kSanitizerBuild) {
        return;
    }
    // Walks every arena and releases whole free pages, not only the top of
    // the main heap; the result (whether anything was released) does not
    // matter to the caller.
    (void)malloc_trim(0);
#endif
}

void LimitAllocatorHeaps(int count) {
#if defined(__GLIBC__)
    // 0 when the value is refused; the default cap then stays, which costs
    // memory, not correctness.
    (void)mallopt(M_ARENA_MAX, count);
#else
    (void)count;
#endif
}

void BoundRetainedFreeMemory() {
#if defined(__GLIBC__)
    // Setting either value fixes both: the library no longer moves them
    // after a large block is freed. A refusal leaves the defaults, which
    // work, only holding more.
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
}
