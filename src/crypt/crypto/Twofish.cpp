// Twofish with full keying. The permutations q0 and q1 are built from the
// four 4-bit tables each of the designers' paper, and the MDS column tables
// from the MDS matrix over GF(2^8) modulo x^8+x^6+x^5+x^3+1; both once per
// process (qt_gen, mt_gen) on the first key setup. A key setup then folds its
// S-box key words into four 256-word tables, so g() is four lookups.

#include "crypt/crypto/Twofish.h"

#include <cstring>
#include <mutex>

#include "crypt/crypto/ByteOrder.h"

namespace {

// The nibble tables t0..t3 of q0 and of q1.
constexpr uint8_t kQ0Tables[4][16] = {
    {0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA},
};
constexpr uint8_t kQ1Tables[4][16] = {
    {0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA},
};

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};
constexpr unsigned kMdsPolynomial = 0x169;

constexpr uint8_t kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};
constexpr unsigned kRsPolynomial = 0x14D;

// Written once under s_tablesOnce, read-only afterwards.
uint8_t s_q[2][256];
uint32_t s_mds[4][256];
std::once_flag s_tablesOnce;

uint8_t GfMul(uint8_t a, uint8_t b, unsigned polynomial) {
    unsigned x = a;
    unsigned r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= x;
        }
        x <<= 1;
        if (x & 0x100) {
            x ^= polynomial;
        }
        b >>= 1;
    }
    return static_cast<uint8_t>(r);
}

inline uint8_t Ror4(uint8_t x) {
    return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 15);
}

uint8_t QPermute(const uint8_t (*t)[16], uint8_t x) {
    uint8_t a = x >> 4;
    uint8_t b = x & 15;
    uint8_t a1 = a ^ b;
    uint8_t b1 = static_cast<uint8_t>((a ^ Ror4(b) ^ (8 * a)) & 15);
    a = t[0][a1];
    b = t[1][b1];
    a1 = a ^ b;
    b1 = static_cast<uint8_t>((a ^ Ror4(b) ^ (8 * a)) & 15);
    return static_cast<uint8_t>(t[3][b1] << 4 | t[2][a1]);
}

void qt_gen() {
    for (int x = 0; x < 256; ++x) {
        s_q[0][x] = QPermute(kQ0Tables, static_cast<uint8_t>(x));
        s_q[1][x] = QPermute(kQ1Tables, static_cast<uint8_t>(x));
    }
}

// s_mds[j][x]: column j of the MDS matrix times x, row 0 in the low byte.
void mt_gen() {
    for (int j = 0; j < 4; ++j) {
        for (int x = 0; x < 256; ++x) {
            uint32_t w = 0;
            for (int row = 0; row < 4; ++row) {
                w |= uint32_t(GfMul(kMds[row][j], static_cast<uint8_t>(x), kMdsPolynomial)) << (8 * row);
            }
            s_mds[j][x] = w;
        }
    }
}

void BuildTables() {
    std::call_once(s_tablesOnce, [] {
        qt_gen();
        mt_gen();
    });
}

inline uint8_t qp(int n, uint8_t x) {
    return s_q[n][x];
}

// The chain of q-permutations and key bytes for byte position j of h(),
// before the MDS matrix; `keyWords` holds L_0 .. L_{k-1}.
uint8_t HByte(int j, uint8_t y, const uint32_t* keyWords, uint32_t k) {
    // Which of q0/q1 each stage of column j uses: the outermost (applied
    // last) first, then the stages keyed by L_0, L_1, L_2 and L_3.
    static const int kOrder[4][5] = {
        {1, 0, 0, 1, 1},
        {0, 0, 1, 1, 0},
        {1, 1, 0, 0, 0},
        {0, 1, 1, 0, 1},
    };
    if (k == 4) {
        y = qp(kOrder[j][4], y) ^ Byte(keyWords[3], j);
    }
    if (k >= 3) {
        y = qp(kOrder[j][3], y) ^ Byte(keyWords[2], j);
    }
    y = qp(kOrder[j][2], y) ^ Byte(keyWords[1], j);
    y = qp(kOrder[j][1], y) ^ Byte(keyWords[0], j);
    return qp(kOrder[j][0], y);
}

// The function h of the paper.
uint32_t h_fun(uint32_t x, const uint32_t* keyWords, uint32_t k) {
    uint32_t z = 0;
    for (int j = 0; j < 4; ++j) {
        z ^= s_mds[j][HByte(j, Byte(x, j), keyWords, k)];
    }
    return z;
}

inline uint32_t G(const TwofishSchedule* s, uint32_t x) {
    return s->mdsTables[0][Byte(x, 0)] ^ s->mdsTables[1][Byte(x, 1)] ^ s->mdsTables[2][Byte(x, 2)] ^
           s->mdsTables[3][Byte(x, 3)];
}

}  // namespace

void twofish_set_key(TwofishSchedule* schedule, const unsigned char* key, uint32_t keyBits) {
    BuildTables();
    if (keyBits > 256) {
        keyBits = 256;
    }
    const uint32_t k = keyBits <= 128 ? 2 : (keyBits <= 192 ? 3 : 4);
    unsigned char padded[32] = {};
    if (keyBits > 0) {
        std::memcpy(padded, key, (keyBits + 7) / 8);
    }

    uint32_t even[4];
    uint32_t odd[4];
    uint32_t sboxKeys[4];
    for (uint32_t i = 0; i < k; ++i) {
        even[i] = LoadLe32(padded + 8 * i);
        odd[i] = LoadLe32(padded + 8 * i + 4);
        uint32_t s = 0;
        for (int row = 0; row < 4; ++row) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c) {
                v ^= GfMul(kRs[row][c], padded[8 * i + c], kRsPolynomial);
            }
            s |= uint32_t(v) << (8 * row);
        }
        // The S vector lists the RS words in reverse order.
        sboxKeys[k - 1 - i] = s;
    }
    schedule->keyLength = k;
    std::memset(schedule->sboxKeys, 0, sizeof schedule->sboxKeys);
    std::memcpy(schedule->sboxKeys, sboxKeys, 4 * k);

    constexpr uint32_t kRho = 0x01010101u;
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t a = h_fun(2 * i * kRho, even, k);
        const uint32_t b = RotateLeft32(h_fun((2 * i + 1) * kRho, odd, k), 8);
        schedule->roundKeys[2 * i] = a + b;
        schedule->roundKeys[2 * i + 1] = RotateLeft32(a + 2 * b, 9);
    }
    for (int j = 0; j < 4; ++j) {
        for (int x = 0; x < 256; ++x) {
            schedule->mdsTables[j][x] = s_mds[j][HByte(j, static_cast<uint8_t>(x), sboxKeys, k)];
        }
    }

    volatile unsigned char* wipe = padded;
    for (size_t i = 0; i < sizeof padded; ++i) {
        wipe[i] = 0;
    }
    volatile uint32_t* wipeWords[] = {even, odd, sboxKeys};
    for (volatile uint32_t* w : wipeWords) {
        for (int i = 0; i < 4; ++i) {
            w[i] = 0;
        }
    }
}

void twofish_encrypt(const TwofishSchedule* schedule, const unsigned char* in, unsigned char* out) {
    const uint32_t* key = schedule->roundKeys;
    uint32_t x0 = LoadLe32(in) ^ key[0];
    uint32_t x1 = LoadLe32(in + 4) ^ key[1];
    uint32_t x2 = LoadLe32(in + 8) ^ key[2];
    uint32_t x3 = LoadLe32(in + 12) ^ key[3];
    // Two rounds per pass, the halves trading places instead of swapping.
    for (int r = 0; r < 16; r += 2) {
        uint32_t t0 = G(schedule, x0);
        uint32_t t1 = G(schedule, RotateLeft32(x1, 8));
        x2 = RotateRight32(x2 ^ (t0 + t1 + key[2 * r + 8]), 1);
        x3 = RotateLeft32(x3, 1) ^ (t0 + 2 * t1 + key[2 * r + 9]);
        t0 = G(schedule, x2);
        t1 = G(schedule, RotateLeft32(x3, 8));
        x0 = RotateRight32(x0 ^ (t0 + t1 + key[2 * r + 10]), 1);
        x1 = RotateLeft32(x1, 1) ^ (t0 + 2 * t1 + key[2 * r + 11]);
    }
    StoreLe32(out, x2 ^ key[4]);
    StoreLe32(out + 4, x3 ^ key[5]);
    StoreLe32(out + 8, x0 ^ key[6]);
    StoreLe32(out + 12, x1 ^ key[7]);
}

void twofish_decrypt(const TwofishSchedule* schedule, const unsigned char* in, unsigned char* out) {
    const uint32_t* key = schedule->roundKeys;
    uint32_t x2 = LoadLe32(in) ^ key[4];
    uint32_t x3 = LoadLe32(in + 4) ^ key[5];
    uint32_t x0 = LoadLe32(in + 8) ^ key[6];
    uint32_t x1 = LoadLe32(in + 12) ^ key[7];
    for (int r = 14; r >= 0; r -= 2) {
        uint32_t t0 = G(schedule, x2);
        uint32_t t1 = G(schedule, RotateLeft32(x3, 8));
        x0 = RotateLeft32(x0, 1) ^ (t0 + t1 + key[2 * r + 10]);
        x1 = RotateRight32(x1 ^ (t0 + 2 * t1 + key[2 * r + 11]), 1);
        t0 = G(schedule, x0);
        t1 = G(schedule, RotateLeft32(x1, 8));
        x2 = RotateLeft32(x2, 1) ^ (t0 + t1 + key[2 * r + 8]);
        x3 = RotateRight32(x3 ^ (t0 + 2 * t1 + key[2 * r + 9]), 1);
    }
    StoreLe32(out, x0 ^ key[0]);
    StoreLe32(out + 4, x1 ^ key[1]);
    StoreLe32(out + 8, x2 ^ key[2]);
    StoreLe32(out + 12, x3 ^ key[3]);
}
