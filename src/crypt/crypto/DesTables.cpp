// DES tables of FIPS 46-3 and what is derived from them at compile time:
// byte-wise lookup tables for the initial and final permutations, and the
// eight S-boxes combined with the permutation P ("S-P" tables).

#include "crypt/crypto/DesTables.h"

namespace des_detail {
namespace {

// Initial permutation as printed: output bit i (1-based, most significant first) is input bit
// kIp[i-1]; Permute reads every table of this file that way.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The permutation P, applied to the 32-bit S-box output inside MakeSp.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// PC-1 picks 56 of the 64 key bits; the 8 bits it does not list never reach the round keys.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// PC-2 picks 48 of the 56 bits of C and D for each round key.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D per round; they sum to 28, so after round 16 both halves are back
// where PC-1 left them.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each four rows of sixteen as printed.
constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Bit `n` (1 = most significant) of a `width`-bit value.
constexpr uint64_t Bit(uint64_t value, int n, int width) {
    // n runs from 1 to width; for example, Bit(0x80, 1, 8) is 1 and Bit(0x80, 2, 8) is 0.
    return (value >> (width - n)) & 1;
}

// Output bit i of a permutation is input bit table[i]; table has `outWidth`
// entries.
template <size_t N>
constexpr uint64_t Permute(uint64_t value, const uint8_t (&table)[N], int inWidth) {
    // The result has N bits, the first table entry landing in its most significant bit.
    uint64_t out = 0;
    for (size_t i = 0; i < N; ++i) {
        out = out << 1 | Bit(value, table[i], inWidth);
    }
    return out;
}

// A permutation of 64 bits is linear, so it is the XOR of the images of
// the eight bytes: eight 256-entry tables replace 64 bit moves.
using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

// Entry [byte][v] is the image of a block whose only set bits are v in byte position `byte`, with
// byte 0 the most significant.
template <size_t N>
constexpr ByteTables MakeByteTables(const uint8_t (&table)[N]) {
    ByteTables t{};
    for (int byte = 0; byte < 8; ++byte) {
        for (int v = 0; v < 256; ++v) {
            t[byte][v] = Permute(uint64_t(v) << (56 - 8 * byte), table, 64);
        }
    }
    return t;
}

// Each value 1..64 must occur once in `table`; an entry of the inverse that no value reaches stays
// 0.
constexpr std::array<uint8_t, 64> MakeInverse(const uint8_t (&table)[64]) {
    std::array<uint8_t, 64> inv{};
    for (int i = 0; i < 64; ++i) {
        inv[table[i] - 1] = static_cast<uint8_t>(i + 1);
    }
    return inv;
}

constexpr std::array<uint8_t, 64> kFpArray = MakeInverse(kIp);

// Wraps the inverse in a plain C array because Permute and MakeByteTables take an array reference
// of known size, which std::array does not bind to.
struct FpTable {
    uint8_t v[64];
};

constexpr FpTable MakeFp() {
    FpTable fp{};
    for (int i = 0; i < 64; ++i) {
        fp.v[i] = kFpArray[i];
    }
    return fp;
}

constexpr FpTable kFp = MakeFp();
constexpr ByteTables kIpBytes = MakeByteTables(kIp);
// Built from the inverse of kIp, so FinalPermutation undoes InitialPermutation.
constexpr ByteTables kFpBytes = MakeByteTables(kFp.v);

// S-box j for a 6-bit input b1..b6: row b1b6, column b2b3b4b5; its 4-bit
// output sits at bits 4j+1..4j+4 of the 32-bit value before P. The result
// is rotated right by 3 (see kSpRotated).
constexpr SpTables MakeSp() {
    // x is the 6-bit S-box input with b1 at bit 5; for x = 33 (100001), row = 2|1 = 3 and col = 0.
    SpTables t{};
    for (int j = 0; j < 8; ++j) {
        for (int x = 0; x < 64; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 15;
            // Box 0 fills the top nibble (bits 31..28) and box 7 the lowest, matching bits
            // 4j+1..4j+4 counted from the MSB.
            const uint64_t beforeP = uint64_t(kS[j][row][col]) << (28 - 4 * j);
            const uint32_t out = static_cast<uint32_t>(Permute(beforeP, kP, 32));
            // A 32-bit rotate right by 3, the form the rounds keep their halves in.
            t[j][x] = out >> 3 | out << 29;
        }
    }
    return t;
}


// XORs eight lookups, one per byte of the block, which equals the full 64-bit permutation because
// it is linear.
uint64_t ApplyByteTables(const ByteTables& t, uint64_t block) {
    uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte) {
        out ^= t[byte][(block >> (56 - 8 * byte)) & 0xFF];
    }
    return out;
}

}  // namespace

// The extern makes the constant visible to other files under the header's extern const
// declaration.
extern constexpr SpTables kSpRotated = MakeSp();

uint64_t InitialPermutation(uint64_t block) {
    return ApplyByteTables(kIpBytes, block);
}

uint64_t FinalPermutation(uint64_t block) {
    return ApplyByteTables(kFpBytes, block);
}

void RoundKeys(uint64_t key, uint8_t (*groups)[8]) {
    const uint64_t cd = Permute(key, kPc1, 64);
    // C is the upper 28 bits of the PC-1 result and D the lower 28.
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            // A 28-bit rotate left by one; the mask drops the bit shifted past bit 27.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t k = Permute(uint64_t(c) << 28 | d, kPc2, 56);
        for (int j = 0; j < 8; ++j) {
            // Group j is bits 6j+1..6j+6 of the 48-bit key: j = 0 shifts by 42 (top six bits), j =
            // 7 by 0.
            groups[r][j] = static_cast<uint8_t>((k >> (42 - 6 * j)) & 63);
        }
    }
}

}  // namespace des_detail
