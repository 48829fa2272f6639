// Whirlpool (final version): a 10-round 512-bit block cipher W in
// Miyaguchi-Preneel mode. Every table is derived at compile time from the
// construction in the designers' paper:
// - the S-box from the 4-bit mini-boxes E, E^-1 and R;
// - the round tables from the circulant matrix cir(1, 1, 4, 1, 8, 5, 2, 9)
//   over GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1;
// - round constant r from S-box entries 8(r-1) .. 8(r-1)+7.
//
// The state is eight rows of 64 bits, row i holding bytes 8i..8i+7 of the
// block big-endian. One round (gamma, pi, theta, then the key) computes row i
// as the XOR over k of C_k[byte k of row (i - k) mod 8], where C_k[x] is the
// row that S[x] contributes through column k of the matrix.

#include "crypt/crypto/Whirlpool.h"

#include <array>
#include <cstring>
#include <utility>

#include "crypt/crypto/ByteOrder.h"

namespace {

constexpr int kRounds = 10;

constexpr uint8_t kE[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
constexpr uint8_t kR[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};

constexpr std::array<uint8_t, 256> MakeSBox() {
    std::array<uint8_t, 16> eInv{};
    for (int i = 0; i < 16; ++i) {
        eInv[kE[i]] = static_cast<uint8_t>(i);
    }
    std::array<uint8_t, 256> s{};
    for (int u = 0; u < 256; ++u) {
        const uint8_t a = kE[u >> 4];
        const uint8_t b = eInv[u & 15];
        const uint8_t r = kR[a ^ b];
        s[u] = static_cast<uint8_t>(kE[a ^ r] << 4 | eInv[b ^ r]);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0x00));
        b >>= 1;
    }
    return r;
}

using Tables = std::array<std::array<uint64_t, 256>, 8>;

constexpr Tables MakeTables() {
    constexpr uint8_t kRow[8] = {1, 1, 4, 1, 8, 5, 2, 9};
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) {
            w = w << 8 | Mul(kSBox[x], kRow[j]);
        }
        for (int k = 0; k < 8; ++k) {
            t[k][x] = k == 0 ? w : (w >> (8 * k)) | (w << (64 - 8 * k));
        }
    }
    return t;
}

constexpr Tables kC = MakeTables();

constexpr std::array<uint64_t, kRounds + 1> MakeRoundConstants() {
    std::array<uint64_t, kRounds + 1> rc{};
    for (int r = 1; r <= kRounds; ++r) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) {
            w = w << 8 | kSBox[8 * (r - 1) + j];
        }
        rc[r] = w;
    }
    return rc;
}

constexpr std::array<uint64_t, kRounds + 1> kRoundConstants = MakeRoundConstants();

// Row i of the next state takes byte k of row (i - k) mod 8 through C_k;
// seen from the other side, every byte of input row j lands in row
// (j + k) mod 8. Laid out at compile time: 64 lookups with constant
// shifts and table numbers, no loop.
template <size_t J, size_t K>
inline void Spread(const uint64_t* in, uint64_t* out) {
    out[(J + K) & 7] ^= kC[K][(in[J] >> (56 - 8 * K)) & 0xFF];
}

template <size_t J, size_t... K>
inline void SpreadRow(const uint64_t* in, uint64_t* out, std::index_sequence<K...>) {
    (Spread<J, K>(in, out), ...);
}

template <size_t... J>
inline void SpreadAll(const uint64_t* in, uint64_t* out, std::index_sequence<J...>) {
    (SpreadRow<J>(in, out, std::make_index_sequence<8>()), ...);
}

inline void Round(const uint64_t* in, uint64_t* out) {
    for (int i = 0; i < 8; ++i) {
        out[i] = 0;
    }
    SpreadAll(in, out, std::make_index_sequence<8>());
}

// Appends the high `bits` bits of `value`; they must fit in the current
// buffer byte (bits <= 8 - bufferBits % 8). Bytes past bufferBits are zero.
void AppendBits(WhirlpoolContext* context, unsigned char value, int bits) {
    const int shift = context->bufferBits % 8;
    const unsigned mask = 0xFFu << (8 - bits) & 0xFFu;
    context->buffer[context->bufferBits / 8] |= static_cast<unsigned char>((value & mask) >> shift);
    context->bufferBits += bits;
    if (context->bufferBits == 512) {
        processBuffer(context);
        std::memset(context->buffer, 0, sizeof context->buffer);
        context->bufferBits = 0;
    }
}

void AppendByteBits(WhirlpoolContext* context, unsigned char value, int bits) {
    const int room = 8 - context->bufferBits % 8;
    if (bits <= room) {
        AppendBits(context, value, bits);
    } else {
        AppendBits(context, value, room);
        AppendBits(context, static_cast<unsigned char>(value << room), bits - room);
    }
}

}  // namespace

void processBuffer(WhirlpoolContext* context) {
    uint64_t block[8];
    uint64_t key[8];
    uint64_t state[8];
    uint64_t next[8];
    for (int i = 0; i < 8; ++i) {
        block[i] = LoadBe64(context->buffer + 8 * i);
        key[i] = context->hash[i];
        state[i] = block[i] ^ key[i];
    }
    for (int r = 1; r <= kRounds; ++r) {
        Round(key, next);
        next[0] ^= kRoundConstants[r];
        std::memcpy(key, next, sizeof key);
        Round(state, next);
        for (int i = 0; i < 8; ++i) {
            state[i] = next[i] ^ key[i];
        }
    }
    for (int i = 0; i < 8; ++i) {
        context->hash[i] ^= state[i] ^ block[i];
    }
}

void WHIRLPOOL_init(WhirlpoolContext* context) {
    std::memset(context, 0, sizeof *context);
}

void WHIRLPOOL_add(const unsigned char* source, uint64_t sourceBits, WhirlpoolContext* context) {
    // 256-bit big-endian counter of the bits hashed.
    uint64_t carry = sourceBits;
    for (int i = 31; i >= 0 && carry != 0; --i) {
        carry += context->bitLength[i];
        context->bitLength[i] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
    const uint64_t fullBytes = sourceBits / 8;
    uint64_t i = 0;
    if (context->bufferBits % 8 == 0) {
        // Byte-aligned: copy whole runs into the buffer.
        while (i < fullBytes) {
            const uint64_t room = (512 - context->bufferBits) / 8;
            const uint64_t take = fullBytes - i < room ? fullBytes - i : room;
            std::memcpy(context->buffer + context->bufferBits / 8, source + i, take);
            context->bufferBits += static_cast<int>(take * 8);
            i += take;
            if (context->bufferBits == 512) {
                processBuffer(context);
                std::memset(context->buffer, 0, sizeof context->buffer);
                context->bufferBits = 0;
            }
        }
    } else {
        for (; i < fullBytes; ++i) {
            AppendByteBits(context, source[i], 8);
        }
    }
    const int rest = static_cast<int>(sourceBits % 8);
    if (rest != 0) {
        AppendByteBits(context, source[fullBytes], rest);
    }
}

void WHIRLPOOL_finalize(WhirlpoolContext* context, unsigned char* digest) {
    AppendByteBits(context, 0x80, 1);
    // Zero bits up to 256 mod 512, then the 256-bit length.
    if (context->bufferBits > 256) {
        processBuffer(context);
        std::memset(context->buffer, 0, sizeof context->buffer);
        context->bufferBits = 0;
    }
    std::memcpy(context->buffer + 32, context->bitLength, 32);
    processBuffer(context);
    for (int i = 0; i < 8; ++i) {
        StoreBe64(digest + 8 * i, context->hash[i]);
    }
}
