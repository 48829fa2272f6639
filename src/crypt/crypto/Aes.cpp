// AES (FIPS 197) with 32-bit round tables. The S-box is computed from its
// definition (multiplicative inverse in GF(2^8) modulo x^8+x^4+x^3+x+1,
// then the affine map with 0x63), and the round tables from the S-box, all at
// compile time, so no table is typed by hand.
//
// A column of the state is one 32-bit word with row 0 in the low byte, which
// is what loading the block bytes little-endian gives. Te0[x] holds the
// MixColumns column of S[x] in row 0 (2s, s, s, 3s); Te1..Te3 are its byte
// rotations for rows 1..3 (ShiftRows picks the source column). Decryption
// uses the equivalent inverse cipher (FIPS 197 section 5.3.5) with Td tables
// built the same way from the inverse S-box and (14, 9, 13, 11).

#include "crypt/crypto/Aes.h"

#include <array>
#include <cstring>

#include "crypt/crypto/ByteOrder.h"

namespace {

constexpr uint8_t XTime(uint8_t b) {
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// a^254 = a^-1 for a != 0 (the group has order 255), and 0 for 0.
constexpr uint8_t GfInverse(uint8_t a) {
    uint8_t result = 1;
    uint8_t base = a;
    unsigned e = 254;
    while (e != 0) {
        if (e & 1) {
            result = GfMul(result, base);
        }
        base = GfMul(base, base);
        e >>= 1;
    }
    return a == 0 ? 0 : result;
}

constexpr uint8_t Rotl8(uint8_t b, int n) {
    return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

struct Boxes {
    std::array<uint8_t, 256> s{};
    std::array<uint8_t, 256> inv{};
};

constexpr Boxes MakeBoxes() {
    Boxes boxes{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t b = GfInverse(static_cast<uint8_t>(x));
        const uint8_t s = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
        boxes.s[x] = s;
        boxes.inv[s] = static_cast<uint8_t>(x);
    }
    return boxes;
}

constexpr Boxes kBoxes = MakeBoxes();

constexpr uint32_t Pack(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

constexpr uint32_t Rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

using Table = std::array<std::array<uint32_t, 256>, 4>;

constexpr Table MakeEncTable() {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kBoxes.s[x];
        const uint32_t w = Pack(GfMul(s, 2), s, s, GfMul(s, 3));
        t[0][x] = w;
        t[1][x] = Rotl32(w, 8);
        t[2][x] = Rotl32(w, 16);
        t[3][x] = Rotl32(w, 24);
    }
    return t;
}

constexpr Table MakeDecTable() {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kBoxes.inv[x];
        const uint32_t w = Pack(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
        t[0][x] = w;
        t[1][x] = Rotl32(w, 8);
        t[2][x] = Rotl32(w, 16);
        t[3][x] = Rotl32(w, 24);
    }
    return t;
}

constexpr Table kTe = MakeEncTable();
constexpr Table kTd = MakeDecTable();

inline uint32_t SubWord(uint32_t w) {
    return Pack(kBoxes.s[Byte(w, 0)], kBoxes.s[Byte(w, 1)], kBoxes.s[Byte(w, 2)], kBoxes.s[Byte(w, 3)]);
}

// InvMixColumns of one column: Td[S[b]] cancels the inverse S-box in Td.
inline uint32_t InvMixColumn(uint32_t w) {
    return kTd[0][kBoxes.s[Byte(w, 0)]] ^ kTd[1][kBoxes.s[Byte(w, 1)]] ^ kTd[2][kBoxes.s[Byte(w, 2)]] ^
           kTd[3][kBoxes.s[Byte(w, 3)]];
}

// Key lengths in bytes; a length in bits is mapped to bytes first.
int KeyBytes(int length) {
    switch (length) {
        case 16:
        case 128:
            return 16;
        case 24:
        case 192:
            return 24;
        case 32:
        case 256:
            return 32;
        default:
            return 0;
    }
}

// FIPS 197 section 5.2. Returns the round count.
uint32_t ExpandKey(const unsigned char* key, int keyBytes, uint32_t* w) {
    const int nk = keyBytes / 4;
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i) {
        w[i] = LoadLe32(key + 4 * i);
    }
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // RotWord moves row 1 to row 0: a right rotation of the packed word.
            t = SubWord((t >> 8) | (t << 24)) ^ rcon;
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    return static_cast<uint32_t>(rounds);
}

}  // namespace

int aes_encrypt_key(const unsigned char* key, int length, AesEncryptSchedule* schedule) {
    const int keyBytes = KeyBytes(length);
    if (keyBytes == 0) {
        return 1;
    }
    schedule->rounds = ExpandKey(key, keyBytes, schedule->ks);
    return 0;
}

int aes_decrypt_key(const unsigned char* key, int length, AesDecryptSchedule* schedule) {
    const int keyBytes = KeyBytes(length);
    if (keyBytes == 0) {
        return 1;
    }
    uint32_t w[60];
    const uint32_t rounds = ExpandKey(key, keyBytes, w);
    // Round keys in reverse order; all but the first and last go through
    // InvMixColumns so the inverse rounds can use the same table shape.
    for (uint32_t r = 0; r <= rounds; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t k = w[4 * (rounds - r) + c];
            schedule->ks[4 * r + c] = (r == 0 || r == rounds) ? k : InvMixColumn(k);
        }
    }
    schedule->rounds = rounds;
    // The expanded encryption key is key material too.
    volatile uint32_t* wipe = w;
    for (int i = 0; i < 60; ++i) {
        wipe[i] = 0;
    }
    return 0;
}

int aes_encrypt_key128(const unsigned char* key, AesEncryptSchedule* schedule) {
    return aes_encrypt_key(key, 16, schedule);
}

int aes_encrypt_key192(const unsigned char* key, AesEncryptSchedule* schedule) {
    return aes_encrypt_key(key, 24, schedule);
}

int aes_encrypt_key256(const unsigned char* key, AesEncryptSchedule* schedule) {
    return aes_encrypt_key(key, 32, schedule);
}

int aes_decrypt_key128(const unsigned char* key, AesDecryptSchedule* schedule) {
    return aes_decrypt_key(key, 16, schedule);
}

int aes_decrypt_key192(const unsigned char* key, AesDecryptSchedule* schedule) {
    return aes_decrypt_key(key, 24, schedule);
}

int aes_decrypt_key256(const unsigned char* key, AesDecryptSchedule* schedule) {
    return aes_decrypt_key(key, 32, schedule);
}

void aes_encrypt(const unsigned char* in, unsigned char* out, const AesEncryptSchedule* schedule) {
    const uint32_t* rk = schedule->ks;
    uint32_t s0 = LoadLe32(in) ^ rk[0];
    uint32_t s1 = LoadLe32(in + 4) ^ rk[1];
    uint32_t s2 = LoadLe32(in + 8) ^ rk[2];
    uint32_t s3 = LoadLe32(in + 12) ^ rk[3];
    const uint32_t rounds = schedule->rounds;
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t t0 = kTe[0][Byte(s0, 0)] ^ kTe[1][Byte(s1, 1)] ^ kTe[2][Byte(s2, 2)] ^ kTe[3][Byte(s3, 3)] ^ rk[0];
        const uint32_t t1 = kTe[0][Byte(s1, 0)] ^ kTe[1][Byte(s2, 1)] ^ kTe[2][Byte(s3, 2)] ^ kTe[3][Byte(s0, 3)] ^ rk[1];
        const uint32_t t2 = kTe[0][Byte(s2, 0)] ^ kTe[1][Byte(s3, 1)] ^ kTe[2][Byte(s0, 2)] ^ kTe[3][Byte(s1, 3)] ^ rk[2];
        const uint32_t t3 = kTe[0][Byte(s3, 0)] ^ kTe[1][Byte(s0, 1)] ^ kTe[2][Byte(s1, 2)] ^ kTe[3][Byte(s2, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& s = kBoxes.s;
    StoreLe32(out, Pack(s[Byte(s0, 0)], s[Byte(s1, 1)], s[Byte(s2, 2)], s[Byte(s3, 3)]) ^ rk[0]);
    StoreLe32(out + 4, Pack(s[Byte(s1, 0)], s[Byte(s2, 1)], s[Byte(s3, 2)], s[Byte(s0, 3)]) ^ rk[1]);
    StoreLe32(out + 8, Pack(s[Byte(s2, 0)], s[Byte(s3, 1)], s[Byte(s0, 2)], s[Byte(s1, 3)]) ^ rk[2]);
    StoreLe32(out + 12, Pack(s[Byte(s3, 0)], s[Byte(s0, 1)], s[Byte(s1, 2)], s[Byte(s2, 3)]) ^ rk[3]);
}

void aes_decrypt(const unsigned char* in, unsigned char* out, const AesDecryptSchedule* schedule) {
    const uint32_t* rk = schedule->ks;
    uint32_t s0 = LoadLe32(in) ^ rk[0];
    uint32_t s1 = LoadLe32(in + 4) ^ rk[1];
    uint32_t s2 = LoadLe32(in + 8) ^ rk[2];
    uint32_t s3 = LoadLe32(in + 12) ^ rk[3];
    const uint32_t rounds = schedule->rounds;
    // InvShiftRows takes row n of output column c from input column c - n.
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t t0 = kTd[0][Byte(s0, 0)] ^ kTd[1][Byte(s3, 1)] ^ kTd[2][Byte(s2, 2)] ^ kTd[3][Byte(s1, 3)] ^ rk[0];
        const uint32_t t1 = kTd[0][Byte(s1, 0)] ^ kTd[1][Byte(s0, 1)] ^ kTd[2][Byte(s3, 2)] ^ kTd[3][Byte(s2, 3)] ^ rk[1];
        const uint32_t t2 = kTd[0][Byte(s2, 0)] ^ kTd[1][Byte(s1, 1)] ^ kTd[2][Byte(s0, 2)] ^ kTd[3][Byte(s3, 3)] ^ rk[2];
        const uint32_t t3 = kTd[0][Byte(s3, 0)] ^ kTd[1][Byte(s2, 1)] ^ kTd[2][Byte(s1, 2)] ^ kTd[3][Byte(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& v = kBoxes.inv;
    StoreLe32(out, Pack(v[Byte(s0, 0)], v[Byte(s3, 1)], v[Byte(s2, 2)], v[Byte(s1, 3)]) ^ rk[0]);
    StoreLe32(out + 4, Pack(v[Byte(s1, 0)], v[Byte(s0, 1)], v[Byte(s3, 2)], v[Byte(s2, 3)]) ^ rk[1]);
    StoreLe32(out + 8, Pack(v[Byte(s2, 0)], v[Byte(s1, 1)], v[Byte(s0, 2)], v[Byte(s3, 3)]) ^ rk[2]);
    StoreLe32(out + 12, Pack(v[Byte(s3, 0)], v[Byte(s2, 1)], v[Byte(s1, 2)], v[Byte(s0, 3)]) ^ rk[3]);
}

void gen_tabs() {}
