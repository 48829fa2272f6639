#pragma once
// Multiplication in GF(2^128) (modulo x^128 + x^7 + x^2 + x + 1) and GF(2^64)
// (modulo x^64 + x^4 + x^3 + x + 1) for the LRW tweaks. Elements are
// big-endian byte strings: the top bit of byte 0 is the highest coefficient.
//
// The tweak tables hold, for each of the 16 four-bit digits of a 64-bit index
// and each digit value, the product of the tweak key with that digit shifted
// into place; a tweak is then the XOR of 16 table entries. Tables live in the
// caller's context; everything here works on caller memory and is reentrant.

#include <cstddef>
#include <cstdint>

constexpr size_t kGf128TableBytes = 16 * 16 * 16;  // 4096
constexpr size_t kGf64TableBytes = 16 * 16 * 8;    // 2048

// Builds the 16-byte-block tables for `key` (16 bytes). Returns 1; the tables
// need no work memory, so it cannot fail.
int Gf128Tab64Init(const uint8_t* key, uint8_t* tables);

// Builds the 8-byte-block tables for `key` (8 bytes). Returns 1.
int Gf64TabInit(const uint8_t* key, uint8_t* tables);

// out (16 bytes) = key ⊗ index, `index` an 8-byte big-endian number placed
// in the low half of a 128-bit element.
void Gf128MulBy64Tab(const uint8_t* index, uint8_t* out, const uint8_t* tables);

// out (8 bytes) = key ⊗ index in GF(2^64), `index` 8 bytes big-endian.
void Gf64MulTab(const uint8_t* index, uint8_t* out, const uint8_t* tables);

// a = a ⊗ b in GF(2^128), bit by bit (the reference for the tables).
void GfMul128(uint8_t* a, const uint8_t* b);

// a = a ⊗ b in GF(2^64), bit by bit.
void GfMul64(uint8_t* a, const uint8_t* b);

// 1 when the tables agree with the bit-by-bit products for 256 operand pairs
// in each field, else 0.
int GfMulSelfTest();
