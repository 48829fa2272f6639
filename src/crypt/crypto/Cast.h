#pragma once
// CAST-128 block cipher (RFC 2144), 8-byte blocks read and written as two
// big-endian 32-bit words, as in the RFC.
//
// The schedule is a caller-owned value; the eight S-boxes are constant.

#include <cstdint>

// 16 masking subkeys Km1..Km16 followed by 16 rotation subkeys Kr1..Kr16:
// 128 bytes. A rotation subkey uses only its low five bits; bit 8 of the
// first one marks a key of 80 bits or fewer, which the RFC runs with 12
// rounds instead of 16.
struct CastSchedule {
    uint32_t data[32];
};

static_assert(sizeof(CastSchedule) == 128, "CAST-128 schedule layout");

// 1 when the eight S-boxes of RFC 2144 appendix A are in this build, else 0.
// Without them the functions below do not compute CAST-128, so a caller
// must refuse the cipher (the cipher framework rejects the key) when this
// is 0.
int CAST_tables_present();

// Keys longer than 16 bytes are cut to 16; shorter ones are padded with
// zero bytes on the right (RFC 2144 section 2.5).
void CAST_set_key(CastSchedule* schedule, int length, const unsigned char* key);

// data[0] is the left half, data[1] the right half; both are replaced.
void CAST_encrypt(uint32_t* data, const CastSchedule* schedule);
void CAST_decrypt(uint32_t* data, const CastSchedule* schedule);

// One 8-byte block. `encrypt` nonzero encrypts, zero decrypts; `in` and
// `out` may be the same buffer.
void CAST_ecb_encrypt(const unsigned char* in, unsigned char* out, const CastSchedule* schedule, int encrypt);

// CBC over `length` bytes; a final partial block is zero-padded on
// encryption (the output then needs room for the whole block) and left
// untouched on decryption. `ivec` (8 bytes) is updated to continue the chain.
void CAST_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const CastSchedule* schedule,
                      unsigned char* ivec, int encrypt);
