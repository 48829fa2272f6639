#pragma once

// The two compression routines behind Sha256.cpp. Each absorbs `blocks`
// consecutive 64-byte blocks at `data` into the eight chaining values.

#include <cstddef>
#include <cstdint>

namespace sha256_detail {

// Round constants of FIPS 180-4: the first 32 bits of the fractional parts
// of the cube roots of the first 64 primes.
extern const uint32_t kRoundConstants[64];

void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks);

// REQUIRES: ShaInstructionsPresent(). Not built on non-x86 targets, where
// it falls back to CompressPortable.
void CompressShaInstructions(uint32_t state[8], const uint8_t* data, size_t blocks);

bool ShaInstructionsPresent();

// Adds `length` to the two count words (bytes modulo 2^32, wraps). A length
// of 2^32 or more adds its high half to the wrap count too, so the total is
// exact for any message below 2^61 bytes whatever the call sizes.
inline void AddToCount(uint64_t total[2], uint64_t length) {
    const uint64_t low = length & 0xFFFFFFFFu;
    const uint64_t sum = (total[0] + low) & 0xFFFFFFFFu;
    total[1] += (length >> 32) + (sum < low ? 1 : 0);
    total[0] = sum;
}

}  // namespace sha256_detail
