#pragma once
// Key derivation of the password path: HMAC (RFC 2104, 64-byte block) and
// PBKDF2 (RFC 2898, the 4-byte block index big-endian) over RIPEMD-160,
// SHA-1 and Whirlpool. Works only on caller buffers; reentrant.

#include <cstddef>
#include <cstdint>

// The iteration count of hash id 1 (RIPEMD-160: 2000), 2 (SHA-1: 2000) or
// 3 (Whirlpool: 1000); 0 for any other id.
int get_pkcs5_iteration_count(int hashId);

// The largest key material any mode needs: the larger of twice the largest
// XTS key and 32 plus the largest key of each other mode (192).
int GetMaxPkcs5OutSize();

// HMAC of `message` under `key`; the output is cut to `outLength` bytes
// (at most 20 for SHA-1, 64 for Whirlpool; RIPEMD-160 always writes 20).
void hmac_sha1(const char* key, int keyLength, const char* message, int messageLength, char* out, int outLength);
void hmac_ripemd160(const char* key, int keyLength, const char* message, int messageLength, char* out);
void hmac_whirlpool(const char* key, int keyLength, const char* message, int messageLength, char* out,
                    int outLength);

// One PBKDF2 block (the hash's digest size) with block index `block` (from 1).
void derive_u_sha1(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                   char* u, int block);
void derive_u_ripemd160(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                        char* u, int block);
void derive_u_whirlpool(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                        char* u, int block);

// `outLength` bytes of PBKDF2 output.
void derive_key_sha1(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                     char* out, int outLength);
void derive_key_ripemd160(const char* password, int passwordLength, const char* salt, int saltLength,
                          int iterations, char* out, int outLength);
void derive_key_whirlpool(const char* password, int passwordLength, const char* salt, int saltLength,
                          int iterations, char* out, int outLength);

// derive_key_* chosen by hash id with that hash's iteration count. Returns
// false (output untouched) for an unknown id.
bool DeriveKeyForHash(int hashId, const char* password, int passwordLength, const char* salt, int saltLength,
                      char* out, int outLength);

// Copies `length` bytes when `length` is positive.
void truncate(const char* source, char* destination, int length);
