#pragma once
// AES block cipher (FIPS 197): 128-, 192- and 256-bit keys, 16-byte blocks,
// bytes in and bytes out exactly as in the standard. Encryption and
// decryption each keep a fully expanded schedule so that no round key is
// derived per block; the round tables are constant and built at compile time.
//
// Schedules are plain values owned by the caller; every function works only
// on its arguments, so any number of threads may use distinct schedules (or
// share one read-only) at once.

#include <cstdint>

// 60 round-key words (enough for 14 rounds) followed by the round count:
// 244 bytes, the size the cipher table reserves for each direction.
struct AesEncryptSchedule {
    uint32_t ks[60];
    uint32_t rounds;
};

// The decryption schedule has the same layout; its round keys are stored in
// the order the inverse cipher uses them, already passed through
// InvMixColumns (the "equivalent inverse cipher" of FIPS 197 section 5.3.5).
struct AesDecryptSchedule {
    uint32_t ks[60];
    uint32_t rounds;
};

static_assert(sizeof(AesEncryptSchedule) == 244, "AES schedule layout");
static_assert(sizeof(AesDecryptSchedule) == 244, "AES schedule layout");

// `length` is the key size in bytes (16, 24, 32) or in bits (128, 192, 256).
// Returns 0 when the schedule was built, 1 for any other length (the
// schedule is then untouched).
int aes_encrypt_key(const unsigned char* key, int length, AesEncryptSchedule* schedule);
int aes_decrypt_key(const unsigned char* key, int length, AesDecryptSchedule* schedule);

// Fixed-size forms of the above; they always return 0.
int aes_encrypt_key128(const unsigned char* key, AesEncryptSchedule* schedule);
int aes_encrypt_key192(const unsigned char* key, AesEncryptSchedule* schedule);
int aes_encrypt_key256(const unsigned char* key, AesEncryptSchedule* schedule);
int aes_decrypt_key128(const unsigned char* key, AesDecryptSchedule* schedule);
int aes_decrypt_key192(const unsigned char* key, AesDecryptSchedule* schedule);
int aes_decrypt_key256(const unsigned char* key, AesDecryptSchedule* schedule);

// One 16-byte block; `in` and `out` may be the same buffer.
void aes_encrypt(const unsigned char* in, unsigned char* out, const AesEncryptSchedule* schedule);
void aes_decrypt(const unsigned char* in, unsigned char* out, const AesDecryptSchedule* schedule);

// Kept for callers that initialise the tables explicitly; the tables are
// constant, so there is nothing to do.
void gen_tabs();
