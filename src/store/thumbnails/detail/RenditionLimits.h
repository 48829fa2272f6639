#pragma once
// The bound a rendition process (vortan-thumbnailer) puts on its own address
// space when it starts, so that a picture that gets past the size check (a
// header that names another size than the decoder reads, a decoder that
// needs far more than the picture, such as a TIFF read as one strip) fails
// inside that process, which then answers "no rendition", instead of taking
// the machine's memory.
//
// The limit is the address space the process holds at its start (its code
// and libraries), what its allocator's heaps and the decoders' threads may
// reserve, and room for one decode: the largest picture the size check lets
// through and a quarter more for the decoder's buffers, the resize and the
// encoded rendition. A thread reserves its whole stack however little of it
// is used, and every heap of the allocator 64 MiB, so the process caps its
// heaps first. Under AddressSanitizer and ThreadSanitizer, whose shadow
// memory reserves terabytes of address space, no limit is set.

#include <cstdint>

#include "store/detail/ThumbnailGeometry.h"

namespace thumbnails {

// Heaps the rendition process's allocator spreads its threads over.
constexpr int kRenditionAllocatorHeaps = 2;
// The address space glibc reserves for each heap beyond the first.
constexpr uint64_t kHeapReservation = uint64_t{64} << 20;
// What the decoders' threads may reserve for each core: the image library
// runs one worker per core and the video decoder as many again, each with
// its stack (8 MiB by default).
constexpr uint64_t kThreadReservationPerCore = uint64_t{32} << 20;
// The room for one decode.
constexpr uint64_t kDecodeAddressSpace = kMaxDecodedBytes + kMaxDecodedBytes / 4;

// The limit for a process that holds `startBytes` of address space on a
// machine of `cores` cores.
uint64_t RenditionAddressSpaceLimit(uint64_t startBytes, unsigned cores);

// Caps this process's heaps and limits its address space (RLIMIT_AS), both
// logged; under the sanitizers only the log line saying no limit was set.
// REQUIRES: called at the start of the process, before it starts a thread.
void BoundRenditionProcess();

}  // namespace thumbnails
