/*
 * Builds and applies the LRW tweak tables for GF(2^128) and GF(2^64), with a slow bit-by-bit
 * multiply kept as the reference. The private helpers take the element length (16 or 8 bytes) and
 * the low byte of the field polynomial, so each public function is a thin wrapper. BuildTables
 * fills 256 entries per field from the key, MulTab XORs one entry per four-bit index digit, and
 * GfMulSelfTest checks both paths against each other.
 */
#include "crypt/common/GfMul.h"

#include <cstring>

#include "crypt/common/SecureWipe.h"

namespace {

// Multiplies a big-endian element of `bytes` bytes by x in place and reduces
// with the low byte of the field polynomial.
void MulByX(uint8_t* value, size_t bytes, uint8_t reduction) {
    // The top bit of byte 0 is the highest coefficient; shifting it out means x^(8·bytes)
    // appeared, which equals the low part of the polynomial and is folded back by the XOR below.
    const bool carry = (value[0] & 0x80) != 0;
    for (size_t i = 0; i + 1 < bytes; ++i) {
        value[i] = static_cast<uint8_t>((value[i] << 1) | (value[i + 1] >> 7));
    }
    value[bytes - 1] = static_cast<uint8_t>(value[bytes - 1] << 1);
    if (carry) {
        value[bytes - 1] ^= reduction;
    }
}

// Entry [digit position][digit value] = key ⊗ (value · x^(4 · position)).
void BuildTables(const uint8_t* key, uint8_t* tables, size_t bytes, uint8_t reduction) {
    // Holds key ⊗ x^(4·position) at the top of each round; only the first `bytes` bytes are used
    // in the 64-bit field.
    uint8_t power[16];  // key ⊗ x^k, advanced one k at a time
    std::memcpy(power, key, bytes);
    for (size_t position = 0; position < 16; ++position) {
        // bitPowers[b] = key ⊗ x^(4·position + b), so a digit's entry is the XOR of the rows for
        // its set bits; digit 5 (bits 0 and 2) gives key ⊗ (x^(4p) + x^(4p+2)).
        uint8_t bitPowers[4][16];
        for (size_t bit = 0; bit < 4; ++bit) {
            std::memcpy(bitPowers[bit], power, bytes);
            MulByX(power, bytes, reduction);
        }
        for (size_t digit = 0; digit < 16; ++digit) {
            uint8_t* entry = tables + (position * 16 + digit) * bytes;
            std::memset(entry, 0, bytes);
            for (size_t bit = 0; bit < 4; ++bit) {
                if ((digit >> bit) & 1) {
                    for (size_t i = 0; i < bytes; ++i) {
                        entry[i] ^= bitPowers[bit][i];
                    }
                }
            }
        }
        SecureWipeObject(bitPowers);
    }
    SecureWipeObject(power);
}

void MulTab(const uint8_t* index, uint8_t* out, const uint8_t* tables, size_t bytes) {
    std::memset(out, 0, bytes);
    // Multiplication distributes over XOR, so key ⊗ index is the XOR of one entry per digit: index
    // byte 7 = 0x12 takes entry [0][2] (key ⊗ x) and entry [1][1] (key ⊗ x^4).
    for (size_t position = 0; position < 16; ++position) {
        // Digit `position` counts from the least significant end, which is
        // the last byte of the big-endian index.
        const uint8_t byte = index[7 - position / 2];
        const size_t digit = (position % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
        const uint8_t* entry = tables + (position * 16 + digit) * bytes;
        for (size_t i = 0; i < bytes; ++i) {
            out[i] ^= entry[i];
        }
    }
}

void MulBitwise(uint8_t* a, const uint8_t* b, size_t bytes, uint8_t reduction) {
    // result sums a ⊗ x^k over the set bits k of b; power is a copy, so `a` is overwritten only at
    // the end.
    uint8_t result[16] = {};
    uint8_t power[16];
    std::memcpy(power, a, bytes);
    // Walk b from its lowest coefficient (last byte, lowest bit) upward.
    for (size_t bitIndex = 0; bitIndex < bytes * 8; ++bitIndex) {
        const uint8_t byte = b[bytes - 1 - bitIndex / 8];
        if ((byte >> (bitIndex % 8)) & 1) {
            for (size_t i = 0; i < bytes; ++i) {
                result[i] ^= power[i];
            }
        }
        MulByX(power, bytes, reduction);
    }
    std::memcpy(a, result, bytes);
    SecureWipeObject(result);
    SecureWipeObject(power);
}

constexpr uint8_t kReduction128 = 0x87;  // x^7 + x^2 + x + 1
constexpr uint8_t kReduction64 = 0x1B;   // x^4 + x^3 + x + 1

}  // namespace

int Gf128Tab64Init(const uint8_t* key, uint8_t* tables) {
    BuildTables(key, tables, 16, kReduction128);
    return 1;
}

int Gf64TabInit(const uint8_t* key, uint8_t* tables) {
    BuildTables(key, tables, 8, kReduction64);
    return 1;
}

void Gf128MulBy64Tab(const uint8_t* index, uint8_t* out, const uint8_t* tables) {
    MulTab(index, out, tables, 16);
}

void Gf64MulTab(const uint8_t* index, uint8_t* out, const uint8_t* tables) {
    MulTab(index, out, tables, 8);
}

void GfMul128(uint8_t* a, const uint8_t* b) {
    MulBitwise(a, b, 16, kReduction128);
}

void GfMul64(uint8_t* a, const uint8_t* b) {
    MulBitwise(a, b, 8, kReduction64);
}

int GfMulSelfTest() {
    uint8_t tables128[kGf128TableBytes];
    uint8_t tables64[kGf64TableBytes];
    int ok = 1;
    // Stops after the first failing pair; key bytes all equal i and index bytes all equal 255 − i.
    for (int i = 0; i < 256 && ok; ++i) {
        uint8_t key[16];
        uint8_t index[8];
        std::memset(key, i, sizeof(key));
        std::memset(index, 255 - i, sizeof(index));

        Gf128Tab64Init(key, tables128);
        uint8_t viaTable[16];
        Gf128MulBy64Tab(index, viaTable, tables128);
        uint8_t reference[16];
        std::memcpy(reference, key, 16);
        // The 8-byte index goes into bytes 8..15, the low half that Gf128MulBy64Tab assumes.
        uint8_t wideIndex[16] = {};
        std::memcpy(wideIndex + 8, index, 8);
        GfMul128(reference, wideIndex);
        ok = std::memcmp(viaTable, reference, 16) == 0 ? 1 : 0;

        Gf64TabInit(key, tables64);
        Gf64MulTab(index, viaTable, tables64);
        std::memcpy(reference, key, 8);
        GfMul64(reference, index);
        if (std::memcmp(viaTable, reference, 8) != 0) {
            ok = 0;
        }
    }
    return ok;
}
