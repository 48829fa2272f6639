#pragma once
// The shared vocabulary of the cipher library: cipher, mode and hash ids,
// the result codes of CryptApiOpen, the algorithm identifier type and the
// cipher context. Sizes here are those of the cipher and algorithm tables;
// CipherTable.cpp checks them against the primitives' schedule types.

#include <cstddef>
#include <cstdint>

#include "crypt/common/GfMul.h"

// Cipher ids of the cipher table.
constexpr int kCipherAes256 = 1;
constexpr int kCipherAes192 = 2;
constexpr int kCipherAes128 = 3;
constexpr int kCipherBlowfish = 4;
constexpr int kCipherCast = 5;
constexpr int kCipherSerpent = 6;
constexpr int kCipherTripleDes = 7;
constexpr int kCipherTwofish = 8;
constexpr int kCipherDes = 9;

// Mode ids. 0 is only valid with a password: "find the mode in the header".
constexpr int kModeLrw = 1;
constexpr int kModeCbc = 2;
constexpr int kModeOuterCbc = 3;
constexpr int kModeInnerCbc = 4;
constexpr int kModeXts = 5;

// Hash (pseudo-random function) ids of the password path.
constexpr int kHashRipemd160 = 1;
constexpr int kHashSha1 = 2;
constexpr int kHashWhirlpool = 3;

// Result codes of CryptApiOpen; 0 and 1 are success.
constexpr int kCryptOk = 0;
constexpr int kCryptWeakKey = 1;        // usable, but a DES-based cipher saw a weak key
constexpr int kCryptNoMemory = 2;
constexpr int kCryptNoValidHeader = 3;  // no hash, algorithm and mode decrypts the header
constexpr int kCryptHeaderTooNew = 4;
constexpr int kCryptUnknownId = 5;      // unknown algorithm or hash, or a key was rejected
constexpr int kCryptBadParameter = 6;
constexpr int kCryptModeFailed = 7;
constexpr int kCryptNoRandom = 8;

// Flags of CryptApiEncryptBuffer / CryptApiDecryptBuffer.
constexpr unsigned kCryptFlagNoWhitening = 1;  // fixed initial vector, no whitening (overrides 2)
constexpr unsigned kCryptFlagSectorIv = 2;     // initial vector and whitening from the unit number
constexpr unsigned kCryptFlagUnits = 4;        // the whole length as consecutive units

// A 16-byte identifier in the usual in-memory GUID layout.
struct CryptGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(CryptGuid) == 16, "a GUID is 16 bytes without padding");

constexpr size_t kMaxCipherBlockSize = 16;
constexpr size_t kMaxAlgorithmKeySize = 120;       // Serpent, Blowfish, AES-256
constexpr size_t kMaxKeyScheduleSize = 5352;       // AES-256, Twofish, Serpent
constexpr size_t kCryptSecondaryKeySize = 32;      // modes 1 to 4
constexpr size_t kDirectKeyMaterialSize = 256;     // bytes CryptApiOpen reads as a direct key
constexpr size_t CRYPTAPI_SALT_SIZE = 64;
constexpr size_t kCryptHeaderSize = 512;

// One open cipher: an algorithm in a mode with all its schedules expanded.
// Allocated zero-filled by CryptApiOpen and freed (wiped first) by
// CryptApiClose; it keeps no pointer to the caller's key. One caller at a
// time; needs no lock.
struct CRYPTO_INFO_t {
    int ea;    // algorithm number 1..15
    int mode;  // mode id 1..5
    // The schedules of the algorithm's ciphers, one after another in cipher
    // order. Aligned so that each schedule struct may be placed in it.
    alignas(16) uint8_t keySchedule[kMaxKeyScheduleSize];
    // XTS only: the schedules of the tweak keys, in the same layout.
    alignas(16) uint8_t secondaryKeySchedule[kMaxKeyScheduleSize];
    // LRW only: tweak tables for 16-byte blocks, then for 8-byte blocks.
    alignas(16) uint8_t lrwTables[kGf128TableBytes + kGf64TableBytes];
    // Modes 1 to 4: 32 bytes (initial vector, whitening seed, LRW tweak key);
    // XTS: the whole tweak key.
    uint8_t secondaryKey[128];
};
