#pragma once
// Serpent block cipher (the AES-candidate Serpent, 32 rounds), 16-byte
// blocks. Block and key are read as little-endian 32-bit words, word 0 from
// bytes 0..3, which is the byte order of the designers' published vectors.
//
// The schedule is a caller-owned value; the functions touch nothing else and
// may run on any number of threads with distinct schedules.

#include <cstdint>

// 8 prekey words followed by the 132 subkey words (33 round keys): 560 bytes.
struct SerpentSchedule {
    uint32_t words[140];
};

static_assert(sizeof(SerpentSchedule) == 560, "Serpent schedule layout");

// `keyBits` from 0 to 256; a shorter key is padded as the cipher defines
// (a single one bit, then zeros). Larger values are taken as 256.
void serpent_set_key(const unsigned char* key, int keyBits, SerpentSchedule* schedule);

// One 16-byte block; `in` and `out` may be the same buffer.
void serpent_encrypt(const unsigned char* in, unsigned char* out, const SerpentSchedule* schedule);
void serpent_decrypt(const unsigned char* in, unsigned char* out, const SerpentSchedule* schedule);
