#pragma once
// The password path of CryptApiOpen: a 512-byte header that carries a
// random master key encrypted under a key derived from the password.
//
// Header layout (bytes 0..63 in clear, 64..511 encrypted as one chunk of
// 448 bytes: unit size 512, unit 0, flags 4):
//   0..63     salt
//   64..67    CRC-32 of bytes 80..335, little-endian
//   68..71    magic 0x54525545 little-endian ("EURT")
//   72..73    format version 1, little-endian
//   74..75    smallest reader version, 256, little-endian; up to 256 is read
//   76..79    zero
//   80..335   key area: the master key in the direct-key layout of the
//             mode, then zeros
//   336..511  the caller's bytes, encrypted with the rest
//
// Header key: PBKDF2 over the chosen hash from the password and the salt,
// GetMaxPkcs5OutSize() (192) bytes, of which modes 1 to 4 use the first 152
// (32-byte secondary key, then the cipher keys) and XTS the first 2 × key
// size (the cipher keys, then the tweak keys), the same layout as the
// master key. A derived key is used whatever DetectWeakSecondaryKey says of
// it: deriving again gives the same key, and the opener must agree.
//
// Uses only its own buffers and the random pool; reentrant.

#include <cstdint>

#include "crypt/common/CryptTypes.h"

// Header creation for `*mode` 1..5 into `header` (512 bytes). A salt of all
// zeros is replaced by 64 random bytes; any other salt is kept. Returns the
// CryptApiOpen codes: 0/1 with `*context` keyed by the master key, 5 for an
// unknown algorithm or hash, 6 for a mode the algorithm does not list, 8
// when random bytes cannot be had (the pool needs CryptApiRandInit), 7 or 2
// from keying.
[[nodiscard]] int CreateCryptHeader(const CryptGuid& algorithm, const CryptGuid& hash, int mode,
                                    const char* password, int passwordLength, uint8_t* header,
                                    CRYPTO_INFO_t** context);

// Tries every hash, algorithm and listed mode until one decrypts `header`
// to a valid header. On success writes the algorithm, hash and mode back,
// replaces `header` by its decrypted form and keys `*context` with the
// master key; returns 0 or 1. Otherwise 3 (nothing decrypts) or 4 (only a
// header for a newer reader), `header` untouched.
[[nodiscard]] int OpenCryptHeader(CryptGuid* algorithm, CryptGuid* hash, int* mode, const char* password,
                                  int passwordLength, uint8_t* header, CRYPTO_INFO_t** context);

// Whether the first `n` bytes (a block, 16 or 8) make a weak secondary key:
// a run of 24 or more equal bits, or fewer than 39 (n = 16) or 15 (other n)
// one bits or zero bits.
bool DetectWeakSecondaryKey(const uint8_t* key, int n);
