#include "foundation/MemoryRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    // Walks every arena and releases whole free pages, not only the top of
    // the main heap; the result (whether anything was released) does not
    // matter to the caller.
    (void)malloc_trim(0);
#endif
}
