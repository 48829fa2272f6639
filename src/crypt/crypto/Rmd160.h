#pragma once
// RIPEMD-160 (Dobbertin, Bosselaers, Preneel; ISO/IEC 10118-3) for the HMAC
// of the key derivation and for mixing the random pool.
//
// The context is a caller-owned value used by one thread at a time.

#include <cstddef>
#include <cstdint>

constexpr size_t kRmd160BlockSize = 64;
constexpr size_t kRmd160DigestSize = 20;

struct Rmd160Context {
    uint32_t state[5];
    uint64_t byteCount;          // bytes hashed so far
    unsigned char buffer[64];    // the block being filled
};

void RMD160Init(Rmd160Context* context);
void RMD160Update(Rmd160Context* context, const unsigned char* data, size_t length);
// Writes the 20-byte digest and wipes the context.
void RMD160Final(unsigned char* digest, Rmd160Context* context);
// The compression function over one 64-byte block.
void RMD160Transform(uint32_t* state, const unsigned char* block);
