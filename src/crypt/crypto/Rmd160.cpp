// RIPEMD-160: two parallel lines of five 16-step rounds each, with the word
// orders, shifts and constants of the designers' paper. The 80 steps are
// expanded at compile time, both lines side by side.

#include "crypt/crypto/Rmd160.h"

#include <cstring>
#include <utility>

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

template <int Round>
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    if constexpr (Round == 0) {
        return x ^ y ^ z;
    } else if constexpr (Round == 1) {
        return z ^ (x & (y ^ z));  // (x & y) | (~x & z)
    } else if constexpr (Round == 2) {
        return (x | ~y) ^ z;
    } else if constexpr (Round == 3) {
        return y ^ (z & (x ^ y));  // (x & z) | (y & ~z)
    } else {
        return x ^ (y | ~z);
    }
}

// The working variables of both lines.
struct Lines {
    uint32_t al, bl, cl, dl, el;
    uint32_t ar, br, cr, dr, er;
};

// One step of one line; every argument that chooses is a constant.
template <int Round, int Word, int Shift, uint32_t Const>
inline void LineStep(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                     const uint32_t* x) {
    const uint32_t t = RotateLeft32(a + F<Round>(b, c, d) + x[Word] + Const, Shift) + e;
    a = e;
    e = d;
    d = RotateLeft32(c, 10);
    c = b;
    b = t;
}

// Step J of both lines. Once the 80 steps are laid out one after another,
// the word choices, rotations and constants are immediates and the moves
// between the variables vanish.
template <int J>
inline void Step(Lines& v, const uint32_t* x) {
    constexpr int round = J / 16;
    LineStep<round, kLeftWord[J], kLeftShift[J], kLeftConst[round]>(v.al, v.bl, v.cl, v.dl, v.el, x);
    // The right line runs the functions in reverse order.
    LineStep<4 - round, kRightWord[J], kRightShift[J], kRightConst[round]>(v.ar, v.br, v.cr, v.dr,
                                                                          v.er, x);
}

template <size_t... J>
inline void AllSteps(Lines& v, const uint32_t* x, std::index_sequence<J...>) {
    (Step<static_cast<int>(J)>(v, x), ...);
}

}  // namespace

void RMD160Transform(uint32_t* state, const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLe32(block + 4 * i);
    }
    Lines v{state[0], state[1], state[2], state[3], state[4],
            state[0], state[1], state[2], state[3], state[4]};
    AllSteps(v, x, std::make_index_sequence<80>());
    const uint32_t t = state[1] + v.cl + v.dr;
    state[1] = state[2] + v.dl + v.er;
    state[2] = state[3] + v.el + v.ar;
    state[3] = state[4] + v.al + v.br;
    state[4] = state[0] + v.bl + v.cr;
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
