// RIPEMD-160: two parallel lines of five 16-step rounds each, with the word
// orders, shifts and constants of the designers' paper.

#include "crypt/crypto/Rmd160.h"

#include <cstring>

#include "crypt/crypto/ByteOrder.h"

namespace {

// Message word selected at each step, left and right lines.
constexpr uint8_t kLeftWord[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7,  4,  13, 1,  10, 6,  15, 3,  12, 0, 9,
    5, 2, 14, 11, 8,  3,  10, 14, 4, 9, 15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0, 8,
    12, 4, 13, 3, 7,  15, 14, 5,  6, 2, 4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr uint8_t kRightWord[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7, 0,  13, 5,  10, 14, 15, 8,
    12, 4,  9,  1, 2, 15, 5,  1,  3,  7,  14, 6,  9,  11, 8,  12, 2,  10, 0,  4, 13, 8,  6,  4,  1,  3,  11,
    15, 0,  5,  12, 2, 13, 9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2, 13, 14, 0,  3,  9,  11};
// Left rotation at each step.
constexpr uint8_t kLeftShift[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15,
    9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15,
    9,  8,  9,  14, 5,  6,  8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kRightShift[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12,
    7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14,
    6,  14, 6,  9,  12, 9,  12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t kLeftConst[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
constexpr uint32_t kRightConst[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u, 0x00000000u};

inline uint32_t F(int round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        case 3:
            return (x & z) | (y & ~z);
        default:
            return x ^ (y | ~z);
    }
}

}  // namespace

void RMD160Transform(uint32_t* state, const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLe32(block + 4 * i);
    }
    uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; ++j) {
        const int round = j / 16;
        uint32_t t = RotateLeft32(al + F(round, bl, cl, dl) + x[kLeftWord[j]] + kLeftConst[round], kLeftShift[j]) + el;
        al = el;
        el = dl;
        dl = RotateLeft32(cl, 10);
        cl = bl;
        bl = t;
        // The right line runs the functions in reverse order.
        t = RotateLeft32(ar + F(4 - round, br, cr, dr) + x[kRightWord[j]] + kRightConst[round], kRightShift[j]) + er;
        ar = er;
        er = dr;
        dr = RotateLeft32(cr, 10);
        cr = br;
        br = t;
    }
    const uint32_t t = state[1] + cl + dr;
    state[1] = state[2] + dl + er;
    state[2] = state[3] + el + ar;
    state[3] = state[4] + al + br;
    state[4] = state[0] + bl + cr;
    state[0] = t;
}

void RMD160Init(Rmd160Context* context) {
    std::memset(context, 0, sizeof *context);
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
}

void RMD160Update(Rmd160Context* context, const unsigned char* data, size_t length) {
    size_t have = static_cast<size_t>(context->byteCount % kRmd160BlockSize);
    context->byteCount += length;
    size_t i = 0;
    if (have != 0) {
        const size_t take = length < kRmd160BlockSize - have ? length : kRmd160BlockSize - have;
        std::memcpy(context->buffer + have, data, take);
        i = take;
        have += take;
        if (have < kRmd160BlockSize) {
            return;
        }
        RMD160Transform(context->state, context->buffer);
    }
    for (; length - i >= kRmd160BlockSize; i += kRmd160BlockSize) {
        RMD160Transform(context->state, data + i);
    }
    if (i < length) {
        std::memcpy(context->buffer, data + i, length - i);
    }
}

void RMD160Final(unsigned char* digest, Rmd160Context* context) {
    const uint64_t bitCount = context->byteCount * 8;
    unsigned char pad[kRmd160BlockSize * 2] = {0x80};
    const size_t have = static_cast<size_t>(context->byteCount % kRmd160BlockSize);
    const size_t padLength = (have < 56 ? 56 : 120) - have;
    RMD160Update(context, pad, padLength);
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(bitCount >> (8 * i));
    }
    RMD160Update(context, lengthBytes, 8);
    for (int i = 0; i < 5; ++i) {
        StoreLe32(digest + 4 * i, context->state[i]);
    }
    volatile unsigned char* wipe = reinterpret_cast<unsigned char*>(context);
    for (size_t i = 0; i < sizeof *context; ++i) {
        wipe[i] = 0;
    }
}
