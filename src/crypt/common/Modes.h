#pragma once
// The five cipher modes over one chunk of a buffer: CBC with the library's
// initial-vector and whitening rule (also per cipher, as inner CBC), outer
// CBC over a whole cascade, LRW and XTS. CryptApiEncryptBuffer cuts a buffer
// into chunks; each chunk arrives here with its unit size and unit number.
// Nothing here reports failure: lengths that do not fill a block are left
// untouched. Works on the caller's buffer and context only.

#include <cstddef>
#include <cstdint>

#include "crypt/common/CryptTypes.h"

// One chunk of `length` bytes in place, dispatched on the context's mode.
// `unitSize` is the processed part of a unit (a multiple of the block size).
void EncryptBufferInternal(uint8_t* buffer, size_t length, size_t unitSize, uint32_t unitNumber, unsigned flags,
                           const CRYPTO_INFO_t* context);
void DecryptBufferInternal(uint8_t* buffer, size_t length, size_t unitSize, uint32_t unitNumber, unsigned flags,
                           const CRYPTO_INFO_t* context);

// One CBC pass over the whole blocks of `length`. With `ea` nonzero the block
// function is the whole cascade of `ea` (schedule = the algorithm's schedule
// area), else the single `cipher`. `iv` has the pass's block size; a null
// `whitening` (two words) means no whitening and the same iv for every block.
void EncryptBufferCBC(uint8_t* data, size_t length, const uint8_t* schedule, const uint8_t* iv,
                      const uint32_t* whitening, int ea, int cipher);
void DecryptBufferCBC(uint8_t* data, size_t length, const uint8_t* schedule, const uint8_t* iv,
                      const uint32_t* whitening, int ea, int cipher);

// The initial vector (blockSize bytes, 16 or 8) and the two whitening words
// of unit `unitNumber` from the 32-byte secondary key. For another block size
// only the first 8 bytes of `iv` are set and `whitening` is untouched.
void InitSectorIVAndWhitening(uint64_t unitNumber, int blockSize, uint8_t* iv, const uint8_t* secondaryKey,
                              uint32_t* whitening);

// LRW over the whole blocks of `length`, the first block having tweak index
// `firstIndex`. The 128-bit form runs every cipher of the algorithm, the
// 64-bit form the first cipher only.
void EncryptBufferLRW128(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context);
void DecryptBufferLRW128(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context);
void EncryptBufferLRW64(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context);
void DecryptBufferLRW64(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context);

// unit × (unitSize / blockSize) + 1 for block sizes 8 and 16, else 0.
uint64_t LRWSector2Index(uint64_t unit, int blockSize, size_t unitSize);

// One XTS pass with one 16-byte-block cipher over data units of 512 bytes
// numbered from `dataUnitNumber`; `startBlock` leading blocks of the first
// unit are skipped while the tweak still advances. A length that is not a
// multiple of 16 leaves the data untouched.
void EncryptBufferXTS(uint8_t* data, size_t length, uint64_t dataUnitNumber, unsigned startBlock,
                      const uint8_t* schedule, const uint8_t* secondarySchedule, int cipher);
void DecryptBufferXTS(uint8_t* data, size_t length, uint64_t dataUnitNumber, unsigned startBlock,
                      const uint8_t* schedule, const uint8_t* secondarySchedule, int cipher);

// target ^= value, 16 or 8 bytes.
void Xor128(uint8_t* target, const uint8_t* value);
void Xor64(uint8_t* target, const uint8_t* value);
