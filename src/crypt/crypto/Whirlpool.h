#pragma once
// Whirlpool (the final version of ISO/IEC 10118-3, 10 rounds) for the HMAC
// of the key derivation. Input is counted in bits, as the standard defines:
// WHIRLPOOL_add takes its length in bits, so 3 bytes are added as 24.
//
// The context is a caller-owned value used by one thread at a time.

#include <cstddef>
#include <cstdint>

constexpr size_t kWhirlpoolBlockSize = 64;
constexpr size_t kWhirlpoolDigestSize = 64;

struct WhirlpoolContext {
    unsigned char bitLength[32];  // 256-bit big-endian count of bits hashed
    unsigned char buffer[64];     // the block being filled
    int bufferBits;               // bits held in buffer
    uint64_t hash[8];             // chaining value, rows as big-endian words
};

void WHIRLPOOL_init(WhirlpoolContext* context);
// Adds the first `sourceBits` bits of `source`, most significant bit of each
// byte first; a trailing partial byte contributes its high bits.
void WHIRLPOOL_add(const unsigned char* source, uint64_t sourceBits, WhirlpoolContext* context);
// Pads, writes the 64-byte digest; the context must be initialised again
// before reuse.
void WHIRLPOOL_finalize(WhirlpoolContext* context, unsigned char* digest);
// Runs the compression function over context->buffer into context->hash.
void processBuffer(WhirlpoolContext* context);
