#pragma once
// SHA-1 (FIPS 180-2) for the HMAC of the key derivation. Incremental:
// sha1_begin, any number of sha1_hash calls, sha1_end; or sha1 in one call.
//
// The context is a caller-owned value used by one thread at a time.

#include <cstddef>
#include <cstdint>

constexpr size_t kSha1BlockSize = 64;
constexpr size_t kSha1DigestSize = 20;

struct Sha1Context {
    uint64_t byteCount;  // bytes hashed so far
    uint32_t hash[5];    // chaining value H0..H4
    uint32_t wbuf[16];   // the block being filled, as big-endian words
};

void sha1_begin(Sha1Context* context);
void sha1_hash(const unsigned char* data, size_t length, Sha1Context* context);
// Writes the 20-byte digest; the context must be begun again before reuse.
void sha1_end(unsigned char* digest, Sha1Context* context);
void sha1(unsigned char* digest, const unsigned char* data, size_t length);
// Runs the compression function over context->wbuf into context->hash.
void sha1_compile(Sha1Context* context);
