#pragma once
// Byte-order helpers of the cipher library: byte reversal of 16-, 32- and
// 64-bit values, and of each word of a word array; little- and big-endian
// loads and stores that the ciphers use to read their blocks portably.

#include <cstddef>
#include <cstdint>

uint16_t MirrorBytes16(uint16_t x);
uint32_t MirrorBytes32(uint32_t x);
uint64_t MirrorBytes64(uint64_t x);

// Reverses the bytes of each 32-bit word of the first `byteCount` bytes
// (byteCount / 4 whole words).
void LongReverse(uint32_t* words, size_t byteCount);

inline uint32_t LoadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t LoadBe32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t LoadBe64(const unsigned char* p) {
    return uint64_t(LoadBe32(p)) << 32 | LoadBe32(p + 4);
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void StoreBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void StoreBe64(unsigned char* p, uint64_t v) {
    StoreBe32(p, static_cast<uint32_t>(v >> 32));
    StoreBe32(p + 4, static_cast<uint32_t>(v));
}

inline uint32_t RotateLeft32(uint32_t x, unsigned n) {
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t RotateRight32(uint32_t x, unsigned n) {
    n &= 31;
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// Byte `n` (0 the least significant) of a 32-bit word.
inline uint8_t Byte(uint32_t w, int n) {
    return static_cast<uint8_t>(w >> (8 * n));
}
