#pragma once
// The cipher table (block, key and schedule sizes of each cipher) and the
// calls that key a cipher and run it on one block. Immutable constant data;
// every function works on caller memory.

#include <cstddef>
#include <cstdint>

#include "crypt/common/CryptTypes.h"

struct Cipher {
    int Id;
    const char* Name;
    int BlockSize;
    int KeySize;
    int KeyScheduleSize;
};

// The row of cipher `id`, or null for an unknown id (0 included).
const Cipher* CipherGet(int id);

// The row's sizes; 0 for an unknown id.
int CipherGetBlockSize(int id);
int CipherGetKeySize(int id);
int CipherGetKeyScheduleSize(int id);

// Expands `key` (the cipher's key size in bytes) into `schedule` (the
// cipher's schedule size). Returns kCryptOk, kCryptWeakKey (DES-based: a
// weak or semi-weak key, or two equal Triple DES keys; the schedule is still
// usable) or kCryptUnknownId (key rejected). An id outside 1..9 does nothing
// and returns kCryptOk.
[[nodiscard]] int CipherInit(int cipher, const uint8_t* key, uint8_t* schedule);

// One block of the cipher's block size, in place. An id outside 1..9 does
// nothing.
void EncipherBlock(int cipher, uint8_t* data, const uint8_t* schedule);
void DecipherBlock(int cipher, uint8_t* data, const uint8_t* schedule);

// `count` consecutive blocks, in place.
void EncipherBlocks(int cipher, uint8_t* data, const uint8_t* schedule, size_t count);
void DecipherBlocks(int cipher, uint8_t* data, const uint8_t* schedule, size_t count);
