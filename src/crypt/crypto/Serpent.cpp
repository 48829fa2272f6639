// Serpent in its bitslice form: the four 32-bit words of the state are four
// bit planes, and S-box n is applied to the 32 nibbles (bit j of words 0..3,
// word 0 the least significant bit of the nibble) at once. Each S-box is
// evaluated generically from its table as a sum of minterms, so the eight
// tables of the paper are the only constants typed; the inverse boxes are
// derived from them at compile time.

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

// Applies `box` to the 32 nibbles held in the bit planes x[0..3].
inline void ApplyBox(const Box& box, uint32_t* x) {
    const uint32_t a = x[0];
    const uint32_t b = x[1];
    const uint32_t c = x[2];
    const uint32_t d = x[3];
    uint32_t y[4] = {0, 0, 0, 0};
    for (int v = 0; v < 16; ++v) {
        const uint32_t m = ((v & 1) ? a : ~a) & ((v & 2) ? b : ~b) & ((v & 4) ? c : ~c) & ((v & 8) ? d : ~d);
        const uint8_t out = box[v];
        for (int bit = 0; bit < 4; ++bit) {
            if (out >> bit & 1) {
                y[bit] |= m;
            }
        }
    }
    std::memcpy(x, y, sizeof y);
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
        ApplyBox(kS[(3 - k) & 7], w + 8 + 4 * k);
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
        ApplyBox(kS[r & 7], x);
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
        ApplyBox(kSInv[r & 7], x);
        AddKey(x, k + 4 * r);
    }
    for (int i = 0; i < 4; ++i) {
        StoreLe32(out + 4 * i, x[i]);
    }
}
