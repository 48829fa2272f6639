#pragma once
// Twofish block cipher (16 rounds, full keying), 16-byte blocks. Block and
// key are read as little-endian 32-bit words, word 0 from bytes 0..3, as in
// the designers' published vectors. Full keying folds the key-dependent
// S-boxes and the MDS matrix into four 256-word tables per key, so a round
// costs eight table lookups.
//
// The fixed q-permutation and MDS tables are generated once per process on
// the first key setup (guarded by std::call_once, so a first use from several
// threads at once is safe). Schedules are caller-owned values.

#include <cstdint>

struct TwofishSchedule {
    uint32_t keyLength;         // key length in 64-bit words: 2, 3 or 4
    uint32_t roundKeys[40];     // whitening words 0..7, then 32 round keys
    uint32_t sboxKeys[4];       // S-box key words, as the cipher defines S
    uint32_t mdsTables[4][256]; // key-dependent S-box followed by the MDS column
};

// The cipher table reserves 4304 bytes for a Twofish schedule.
static_assert(sizeof(TwofishSchedule) <= 4304, "Twofish schedule must fit its slot");

// `keyBits` up to 256, whole bytes; a key shorter than 128, 192 or 256 bits is padded
// with zero bits to the next of those sizes, as the cipher defines. Larger
// values are taken as 256.
void twofish_set_key(TwofishSchedule* schedule, const unsigned char* key, uint32_t keyBits);

// One 16-byte block; `in` and `out` may be the same buffer.
void twofish_encrypt(const TwofishSchedule* schedule, const unsigned char* in, unsigned char* out);
void twofish_decrypt(const TwofishSchedule* schedule, const unsigned char* in, unsigned char* out);
