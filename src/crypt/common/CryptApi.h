#pragma once
// The cipher library's flat interface: open a cipher context for an
// algorithm (one cipher or a cascade) in a mode, keyed directly from caller
// key material or from a password and a 512-byte header; encrypt and decrypt
// buffers in units; close the context.
//
// Direct key material (the 256 bytes read from `key`):
//   modes 1 to 4: bytes 0..31 the secondary key (initial vector, whitening
//                 seed, LRW tweak key), then the cipher keys in cascade order
//   mode 5 (XTS): the cipher keys in cascade order, then the tweak keys of
//                 the same total size and order
// Every local copy of key material is wiped before a function returns, and a
// context is wiped when it is closed.
//
// Thread-safe: the tables are immutable and a context belongs to one caller
// at a time; only the password path touches shared state (the random pool).

#include <cstdint>

#include "crypt/common/CryptTypes.h"

// Opens a context. With a null `password`: `key` addresses the direct key
// material above, `hash` is ignored, `passwordLength` must be 0 and `*mode`
// 1..5. With a password (1..64 bytes; `hash` required), `key` addresses a
// 512-byte header: `*mode` 1..5 creates a header for the given algorithm,
// hash and mode in that buffer; `*mode` 0 opens an existing one and writes
// the found algorithm, hash, mode and the decrypted header back.
// Returns one of the kCrypt* codes; on success (0 or 1) `*context` receives
// the open context, otherwise null. A mode the algorithm does not list is
// refused with kCryptBadParameter.
[[nodiscard]] int CryptApiOpen(CryptGuid* algorithm, CryptGuid* hash, int* mode, const char* password,
                               int passwordLength, uint8_t* key, CRYPTO_INFO_t** context);

// Wipes and frees the context; null is ignored.
void CryptApiClose(CRYPTO_INFO_t* context);

// Encrypt or decrypt `length` bytes in place. Flags: kCryptFlagUnits (the
// whole length as consecutive units of `unitSize`, a trailing partial block
// untouched), else only whole units, each unit's processed part being the
// largest multiple of the block size in it; kCryptFlagSectorIv and
// kCryptFlagNoWhitening as the modes define. A unit size below the block
// size is taken as 512. A null buffer or context does nothing.
void CryptApiEncryptBuffer(void* buffer, unsigned length, unsigned unitSize, unsigned firstUnit, unsigned flags,
                           CRYPTO_INFO_t* context);
void CryptApiDecryptBuffer(void* buffer, unsigned length, unsigned unitSize, unsigned firstUnit, unsigned flags,
                           CRYPTO_INFO_t* context);

// Keys a fresh context for algorithm `ea` in `mode` from direct key material
// (the layout above; kDirectKeyMaterialSize bytes must be readable). Returns kCryptOk or kCryptWeakKey
// with `*context` set, else kCryptNoMemory, kCryptUnknownId (a key was
// rejected) or kCryptModeFailed with `*context` null. Used by the direct
// path and by the header path.
[[nodiscard]] int CryptKeyContext(int ea, int mode, const uint8_t* keyMaterial, CRYPTO_INFO_t** context);
