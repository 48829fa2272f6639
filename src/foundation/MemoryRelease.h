#pragma once
// Hands memory the allocator keeps free back to the system. After a large
// job (a list of hundreds of thousands of entries) the allocator keeps the
// freed pages of every thread's heap for reuse, so the process stays as big
// as its largest moment; asking for them back costs a few milliseconds.
//
// Safe from any thread.

// Returns free heap pages to the system where the C library allows it; does
// nothing elsewhere, nor in a sanitizer build, whose allocator keeps its own
// pages (the C library would set up its unused heaps on the first request,
// which is not safe from two threads at once).
void ReturnFreeMemoryToSystem();

// Caps the heaps ("arenas") the C library's allocator spreads threads over
// at `count`; beyond it threads share them. By default each new thread
// takes a heap of its own up to eight per core and keeps it for its life,
// so a process with many mostly idle threads has every heap pinned, and
// short-lived busy threads then take them in turn, each leaving freed
// memory in another heap. REQUIRES: called before the process starts its
// threads (the C library fixes the cap once it first needs it). Does
// nothing where the C library has no such cap.
void LimitAllocatorHeaps(int count);

// Keeps the allocator from holding large freed blocks for good: from now on
// a block of kLargeBlockBytes or more is given back to the system when it is
// freed, and no thread's heap keeps more than that free at its top. By
// default the C library raises both limits (to 32 and 64 MiB) once a large
// block has been freed, and the free top of a thread's heap is not given
// back even on request, so a server whose connection threads each read one
// large message in turn came to hold tens of megabytes for every one of
// them. Call once at start, before threads are made; does nothing where
// the C library has no such settings.
void BoundRetainedFreeMemory();

inline constexpr unsigned long kLargeBlockBytes = 4UL * 1024 * 1024;

// Whether AddressSanitizer or ThreadSanitizer runs this build: their
// allocator stands in for the C library's, whose heaps then stay unused,
// and their shadow memory reserves terabytes of address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif
