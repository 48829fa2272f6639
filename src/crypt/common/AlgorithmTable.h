#pragma once
// The encryption algorithms (one cipher or a cascade of two or three, each
// with the modes it may run in), their identifiers, the hash identifiers of
// the password path, and the keying of a whole algorithm into a context.
// The tables are constant data, initialised before any code runs.

#include <cstdint>

#include "crypt/common/CryptTypes.h"

struct EncryptionAlgorithm {
    CryptGuid Guid;
    int Ciphers[4];  // zero-terminated, in cascade order
    int Modes[4];    // zero-terminated
};

// Entries 1..15; entries 0 and 16 are all zero.
extern const EncryptionAlgorithm EncryptionAlgorithms[17];

extern const CryptGuid GUID_ENCRYPTION_AES256;
extern const CryptGuid GUID_ENCRYPTION_AES192;
extern const CryptGuid GUID_ENCRYPTION_AES128;
extern const CryptGuid GUID_ENCRYPTION_BLOWFISH;
extern const CryptGuid GUID_ENCRYPTION_CAST;
extern const CryptGuid GUID_ENCRYPTION_SERPENT;
extern const CryptGuid GUID_ENCRYPTION_TRIPLEDES;
extern const CryptGuid GUID_ENCRYPTION_TWOFISH;
extern const CryptGuid GUID_ENCRYPTION_TWOFISH_AES;
extern const CryptGuid GUID_ENCRYPTION_SERPENT_TWOFISH_AES;
extern const CryptGuid GUID_ENCRYPTION_AES_SERPENT;
extern const CryptGuid GUID_ENCRYPTION_AES_TWOFISH_SERPENT;
extern const CryptGuid GUID_ENCRYPTION_SERPENT_TWOFISH;
extern const CryptGuid GUID_ENCRYPTION_BLOWFISH_AES;
extern const CryptGuid GUID_ENCRYPTION_SERPENT_BLOWFISH_AES;

extern const CryptGuid GUID_HASH_RIPEMD160;
extern const CryptGuid GUID_HASH_SHA1;
extern const CryptGuid GUID_HASH_WHIRLPOOL;

// Copies of the three hash identifiers, for callers that pass them by
// (non-const) pointer to CryptApiOpen.
extern const CryptGuid Ripemd160Guid;
extern const CryptGuid Sha1Guid;
extern const CryptGuid WhirlPoolGuid;

bool GuidEquals(const CryptGuid& a, const CryptGuid& b);

int EAGetFirst();                   // 1
int EAGetNext(int ea);              // ea + 1 when that entry has a cipher, else 0
int EAGetCount();                   // 15
int GetEaByGuid(const CryptGuid& guid);    // algorithm number, or 0
int GetPkcsByGuid(const CryptGuid& guid);  // 1, 2, 3 for the hash identifiers, or 0

// Cipher list walks. Next or previous of the first or last cipher, or of a
// cipher not in the list, is 0; so is every answer for an ea outside 1..15.
int EAGetFirstCipher(int ea);
int EAGetNextCipher(int ea, int cipher);
int EAGetPreviousCipher(int ea, int cipher);
int EAGetLastCipher(int ea);
int EAGetCipherCount(int ea);

int EAGetFirstMode(int ea);
int EAGetNextMode(int ea, int mode);  // 0 at the end
bool EAIsModeSupported(int ea, int mode);

int EAGetKeySize(int ea);          // sum over the ciphers
int EAGetKeyScheduleSize(int ea);  // sum over the ciphers
int EAGetBlockSize(int ea);        // that of the first cipher
int EAGetLargestKey();             // 120
int EAGetLargestKeyForMode(int mode);  // 0 when no algorithm lists the mode

// Keys every cipher of `ea` in order: the key pointer advances by each
// cipher's key size, the schedule pointer by each schedule size. Returns
// kCryptUnknownId for ea 0 (or out of range) or as soon as a cipher rejects
// its key, else kCryptWeakKey if any cipher reported one, else kCryptOk.
[[nodiscard]] int EAInit(int ea, const uint8_t* key, uint8_t* schedule);

// Prepares the mode of an already keyed context: LRW builds the tweak
// tables from secondaryKey, XTS keys secondaryKeySchedule from
// secondaryKey. Returns 1 on success, 0 when the mode cannot run (LRW with
// a block size other than 8 or 16, XTS with a rejected or weak tweak key).
[[nodiscard]] int EAInitMode(CRYPTO_INFO_t* context);

// Byte offset of the schedule of `cipher` within the algorithm's schedule
// area, or -1 when the cipher is not in the list.
int EAGetCipherScheduleOffset(int ea, int cipher);
