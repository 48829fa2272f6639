#pragma once
// DES (FIPS 46-3) and Triple DES (encrypt-decrypt-encrypt, three independent
// keys), 8-byte blocks. The word functions take the block as two
// little-endian 32-bit words (data[0] from bytes 0..3); the initial and final
// permutations are arranged for that order, so the bytes that
// des_ecb3_encrypt and the CBC functions produce are those of FIPS 46-3.
//
// Schedules are caller-owned values; the S-P and key-schedule tables are
// constant.

#include <cstdint>

// 16 round keys of 48 bits, each held as eight 6-bit S-box inputs in two
// words: 128 bytes.
struct DesSchedule {
    uint32_t ks[32];
};

static_assert(sizeof(DesSchedule) == 128, "DES schedule layout");

// Weak-key test switch of des_set_key: on.
constexpr int des_check_key = 1;

// Builds the schedule from the 8 key bytes (the lowest bit of each is parity
// and ignored; parity is never checked). Returns 0, or -2 when the key is one
// of the weak, semi-weak or further excluded keys des_is_weak_key lists; the
// schedule is built in both cases.
int des_set_key(const unsigned char* key, DesSchedule* schedule);
int des_key_sched(const unsigned char* key, DesSchedule* schedule);

// 1 when the key, parity bits ignored, is one of the 18 excluded keys; else 0.
int des_is_weak_key(const unsigned char* key);

// Sets the lowest bit of each of the 8 key bytes to give it odd parity.
void des_set_odd_parity(unsigned char* key);

// One block in place, with initial and final permutation. `encrypt` nonzero
// encrypts, zero decrypts.
void des_encrypt(uint32_t* data, const DesSchedule* schedule, int encrypt);

// The 16 rounds alone, on the halves as they stand after the initial
// permutation: data[0] = L0, data[1] = R0 (bit 1 of FIPS 46-3 is the most
// significant bit); leaves data[0] = R16, data[1] = L16, the preoutput block.
void des_encrypt2(uint32_t* data, const DesSchedule* schedule, int encrypt);

// Triple DES on one block in place: E k1, D k2, E k3 ...
void des_encrypt3(uint32_t* data, const DesSchedule* k1, const DesSchedule* k2, const DesSchedule* k3);
// ... and its inverse: D k3, E k2, D k1.
void des_decrypt3(uint32_t* data, const DesSchedule* k1, const DesSchedule* k2, const DesSchedule* k3);

// One 8-byte Triple DES block; `in` and `out` may be the same buffer.
void des_ecb3_encrypt(const unsigned char* in, unsigned char* out, const DesSchedule* k1, const DesSchedule* k2,
                      const DesSchedule* k3, int encrypt);

// CBC over `length` bytes; a final partial block is zero-padded on
// encryption (the output then needs room for the whole block) and left
// untouched on decryption. `ivec` (8 bytes) is updated to continue the chain.
void des_ncbc_encrypt(const unsigned char* in, unsigned char* out, long length, const DesSchedule* schedule,
                      unsigned char* ivec, int encrypt);
void des_ede3_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const DesSchedule* k1,
                          const DesSchedule* k2, const DesSchedule* k3, unsigned char* ivec, int encrypt);
