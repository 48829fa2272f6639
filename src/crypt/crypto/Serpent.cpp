// Serpent in its bitslice form: the four 32-bit words of the state are four
// bit planes, and S-box n is applied to the 32 nibbles (bit j of words 0..3,
// word 0 the least significant bit of the nibble) at once. Each S-box is
// evaluated as the XOR of AND-monomials of its algebraic normal form, which
// is derived from the paper's table at compile time, so the eight tables are
// the only constants typed; the inverse boxes are derived from them too.

#include "crypt/crypto/Serpent.h"

#include <array>
#include <cstring>

#include "crypt/crypto/ByteOrder.h"

namespace {

constexpr uint32_t kPhi = 0x9E3779B9u;

using Box = std::array<uint8_t, 16>;

constexpr std::array<Box, 8> kS = {{
    {3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12},
    {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
    {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2},
    {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
    {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13},
    {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
    {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0},
    {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6},
}};

constexpr std::array<Box, 8> MakeInverse() {
    std::array<Box, 8> inv{};
    for (int n = 0; n < 8; ++n) {
        for (int x = 0; x < 16; ++x) {
            inv[n][kS[n][x]] = static_cast<uint8_t>(x);
        }
    }
    return inv;
}

constexpr std::array<Box, 8> kSInv = MakeInverse();

// Algebraic normal form of each output bit of each box: bit m of
// kAnf[box][bit] says whether monomial m (the AND of the inputs whose bits
// are set in m; m = 0 is the constant 1) appears in the XOR. Derived from the
// tables by the Moebius transform at compile time.
using Anf = std::array<std::array<uint16_t, 4>, 8>;

constexpr Anf MakeAnf(const std::array<Box, 8>& boxes) {
    Anf anf{};
    for (int n = 0; n < 8; ++n) {
        for (int bit = 0; bit < 4; ++bit) {
            uint8_t f[16] = {};
            for (int v = 0; v < 16; ++v) {
                f[v] = static_cast<uint8_t>((boxes[n][v] >> bit) & 1);
            }
            for (int i = 1; i < 16; i <<= 1) {
                for (int v = 0; v < 16; ++v) {
                    if (v & i) {
                        f[v] ^= f[v ^ i];
                    }
                }
            }
            uint16_t mask = 0;
            for (int m = 0; m < 16; ++m) {
                mask = static_cast<uint16_t>(mask | (f[m] << m));
            }
            anf[n][bit] = mask;
        }
    }
    return anf;
}

constexpr Anf kAnf = MakeAnf(kS);
constexpr Anf kAnfInv = MakeAnf(kSInv);

// Applies box N (of `anf`) to the 32 nibbles held in the bit planes
// x[0..3]. N is a template argument so that every mask test folds away and
// a box costs a handful of ANDs and XORs.
template <const Anf& anf, int N>
inline void ApplyBox(uint32_t* x) {
    uint32_t m[16];
    m[0] = 0xFFFFFFFFu;
    m[1] = x[0];
    m[2] = x[1];
    m[4] = x[2];
    m[8] = x[3];
    m[3] = m[1] & m[2];
    m[5] = m[1] & m[4];
    m[6] = m[2] & m[4];
    m[7] = m[3] & m[4];
    m[9] = m[1] & m[8];
    m[10] = m[2] & m[8];
    m[11] = m[3] & m[8];
    m[12] = m[4] & m[8];
    m[13] = m[5] & m[8];
    m[14] = m[6] & m[8];
    m[15] = m[7] & m[8];
    for (int bit = 0; bit < 4; ++bit) {
        uint32_t y = 0;
        for (int k = 0; k < 16; ++k) {
            if (anf[N][bit] >> k & 1) {
                y ^= m[k];
            }
        }
        x[bit] = y;
    }
}

template <const Anf& anf>
inline void ApplyBoxN(int n, uint32_t* x) {
    switch (n & 7) {
        case 0: ApplyBox<anf, 0>(x); break;
        case 1: ApplyBox<anf, 1>(x); break;
        case 2: ApplyBox<anf, 2>(x); break;
        case 3: ApplyBox<anf, 3>(x); break;
        case 4: ApplyBox<anf, 4>(x); break;
        case 5: ApplyBox<anf, 5>(x); break;
        case 6: ApplyBox<anf, 6>(x); break;
        default: ApplyBox<anf, 7>(x); break;
    }
}

inline void LinearTransform(uint32_t* x) {
    x[0] = RotateLeft32(x[0], 13);
    x[2] = RotateLeft32(x[2], 3);
    x[1] ^= x[0] ^ x[2];
    x[3] ^= x[2] ^ (x[0] << 3);
    x[1] = RotateLeft32(x[1], 1);
    x[3] = RotateLeft32(x[3], 7);
    x[0] ^= x[1] ^ x[3];
    x[2] ^= x[3] ^ (x[1] << 7);
    x[0] = RotateLeft32(x[0], 5);
    x[2] = RotateLeft32(x[2], 22);
}

inline void InverseLinearTransform(uint32_t* x) {
    x[2] = RotateRight32(x[2], 22);
    x[0] = RotateRight32(x[0], 5);
    x[2] ^= x[3] ^ (x[1] << 7);
    x[0] ^= x[1] ^ x[3];
    x[3] = RotateRight32(x[3], 7);
    x[1] = RotateRight32(x[1], 1);
    x[3] ^= x[2] ^ (x[0] << 3);
    x[1] ^= x[0] ^ x[2];
    x[2] = RotateRight32(x[2], 3);
    x[0] = RotateRight32(x[0], 13);
}

inline void AddKey(uint32_t* x, const uint32_t* k) {
    for (int i = 0; i < 4; ++i) {
        x[i] ^= k[i];
    }
}

}  // namespace

void serpent_set_key(const unsigned char* key, int keyBits, SerpentSchedule* schedule) {
    if (keyBits < 0) {
        keyBits = 0;
    }
    if (keyBits > 256) {
        keyBits = 256;
    }
    unsigned char padded[32] = {};
    if (keyBits > 0) {
        std::memcpy(padded, key, static_cast<size_t>((keyBits + 7) / 8));
    }
    if (keyBits < 256) {
        // Keep the key's own bits, then one 1 bit and zeros above them.
        padded[keyBits / 8] &= static_cast<unsigned char>((1u << (keyBits % 8)) - 1);
        padded[keyBits / 8] |= static_cast<unsigned char>(1u << (keyBits % 8));
    }
    uint32_t* w = schedule->words;
    for (int i = 0; i < 8; ++i) {
        w[i] = LoadLe32(padded + 4 * i);
    }
    // w[8 + i] is the paper's w_i; w[0..7] its w_-8 .. w_-1.
    for (int i = 0; i < 132; ++i) {
        w[8 + i] = RotateLeft32(w[i] ^ w[i + 3] ^ w[i + 5] ^ w[i + 7] ^ kPhi ^ static_cast<uint32_t>(i), 11);
    }
    for (int k = 0; k < 33; ++k) {
        ApplyBoxN<kAnf>(3 - k, w + 8 + 4 * k);
    }
    volatile unsigned char* wipe = padded;
    for (size_t i = 0; i < sizeof padded; ++i) {
        wipe[i] = 0;
    }
}

void serpent_encrypt(const unsigned char* in, unsigned char* out, const SerpentSchedule* schedule) {
    const uint32_t* k = schedule->words + 8;
    uint32_t x[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = LoadLe32(in + 4 * i);
    }
    for (int r = 0; r < 32; ++r) {
        AddKey(x, k + 4 * r);
        ApplyBoxN<kAnf>(r, x);
        if (r < 31) {
            LinearTransform(x);
        }
    }
    AddKey(x, k + 4 * 32);
    for (int i = 0; i < 4; ++i) {
        StoreLe32(out + 4 * i, x[i]);
    }
}

void serpent_decrypt(const unsigned char* in, unsigned char* out, const SerpentSchedule* schedule) {
    const uint32_t* k = schedule->words + 8;
    uint32_t x[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = LoadLe32(in + 4 * i);
    }
    AddKey(x, k + 4 * 32);
    for (int r = 31; r >= 0; --r) {
        if (r < 31) {
            InverseLinearTransform(x);
        }
        ApplyBoxN<kAnfInv>(r, x);
        AddKey(x, k + 4 * r);
    }
    for (int i = 0; i < 4; ++i) {
        StoreLe32(out + 4 * i, x[i]);
    }
}
