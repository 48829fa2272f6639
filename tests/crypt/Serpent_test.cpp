// Serpent against the designers' vectors. The submission package writes key,
// block and ciphertext as 128- or 256-bit numbers, most significant digit
// first; this library reads little-endian words, so those strings appear
// here byte-reversed. The NESSIE files already list the bytes in memory order.

#include "crypt/crypto/Serpent.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypt/PrimitiveTestHelpers.h"

using namespace crypttest;

namespace {

Bytes Reversed(const char* hex) {
    Bytes b = FromHex(hex);
    std::reverse(b.begin(), b.end());
    return b;
}

}  // namespace

TEST(Serpent, MatchesPublishedVectors) {
    struct Case {
        const char* source;
        Bytes key;
        Bytes plain;
        Bytes cipher;
    };
    const Case kCases[] = {
        {"ecb_vk 128 I=1", Reversed("80000000000000000000000000000000"),
         Reversed("00000000000000000000000000000000"), Reversed("49afbfad9d5a34052cd8ffa5986bd2dd")},
        {"ecb_vt 128 I=1", Reversed("00000000000000000000000000000000"),
         Reversed("80000000000000000000000000000000"), Reversed("10b5ffb720b8cb9002a1142b0ba2e94a")},
        {"ecb_vk 256 I=1", Reversed("8000000000000000000000000000000000000000000000000000000000000000"),
         Reversed("00000000000000000000000000000000"), Reversed("abed96e766bf28cbc0ebd21a82ef0819")},
        {"NESSIE 128 set 2 #0", FromHex("00000000000000000000000000000000"),
         FromHex("80000000000000000000000000000000"), FromHex("A3B35DE7C358DDD82644678C64B8BCBB")},
        {"NESSIE 256 set 1 #0", FromHex("8000000000000000000000000000000000000000000000000000000000000000"),
         FromHex("00000000000000000000000000000000"), FromHex("A223AA1288463C0E2BE38EBD825616C0")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.source);
        SerpentSchedule schedule;
        serpent_set_key(c.key.data(), static_cast<int>(c.key.size() * 8), &schedule);
        unsigned char out[16];
        serpent_encrypt(c.plain.data(), out, &schedule);
        EXPECT_EQ(ToHex(c.cipher), ToHex(out, 16));
        serpent_decrypt(out, out, &schedule);  // in place
        EXPECT_EQ(ToHex(c.plain), ToHex(out, 16));
    }
}

TEST(Serpent, ShortKeysArePaddedWithOneBitThenZeros) {
    // A key of fewer than 256 bits is the 256-bit key with a 1 bit appended
    // right after it; 256 bits take the key as it is.
    struct Case {
        int bits;
        size_t oneAtByte;
        unsigned char oneBit;
    };
    const Case kCases[] = {{128, 16, 0x01}, {192, 24, 0x01}, {100, 12, 0x10}, {0, 0, 0x01}};
    std::mt19937 rng(32);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bits);
        Bytes key = RandomBytes(rng, 32);
        Bytes padded(32, 0);
        std::copy(key.begin(), key.begin() + (c.bits + 7) / 8, padded.begin());
        if (c.bits % 8 != 0) {
            padded[c.bits / 8] &= static_cast<unsigned char>((1u << (c.bits % 8)) - 1);
        }
        padded[c.oneAtByte] |= c.oneBit;
        SerpentSchedule shortSchedule;
        SerpentSchedule fullSchedule;
        serpent_set_key(key.data(), c.bits, &shortSchedule);
        serpent_set_key(padded.data(), 256, &fullSchedule);
        EXPECT_EQ(0, memcmp(&shortSchedule, &fullSchedule, sizeof shortSchedule));
    }
}

TEST(Serpent, RandomKeysRoundTrip) {
    std::mt19937 rng(6);
    for (int i = 0; i < 200; ++i) {
        const Bytes key = RandomBytes(rng, 32);
        const Bytes plain = RandomBytes(rng, 16);
        SerpentSchedule schedule;
        serpent_set_key(key.data(), 256, &schedule);
        unsigned char out[16];
        serpent_encrypt(plain.data(), out, &schedule);
        ASSERT_NE(ToHex(plain), ToHex(out, 16));
        serpent_decrypt(out, out, &schedule);
        ASSERT_EQ(ToHex(plain), ToHex(out, 16));
    }
}

TEST(Serpent, RandomKeysAndBlocksMatchLibgcrypt) {
    // Each round applies one of the eight boxes to 32 nibbles at once, so a
    // few hundred random blocks reach every entry of every box in every
    // round many times over; the published vectors alone would not.
    ASSERT_NE(nullptr, gcry_check_version(nullptr));
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    struct Case {
        int algorithm;
        size_t keyBytes;
    };
    const Case kCases[] = {{GCRY_CIPHER_SERPENT128, 16}, {GCRY_CIPHER_SERPENT192, 24},
                           {GCRY_CIPHER_SERPENT256, 32}};
    std::mt19937 rng(2105);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keyBytes);
        for (int k = 0; k < 40; ++k) {
            const Bytes key = RandomBytes(rng, c.keyBytes);
            const Bytes plain = RandomBytes(rng, 16 * 8);
            gcry_cipher_hd_t oracle = nullptr;
            ASSERT_EQ(0u, gcry_cipher_open(&oracle, c.algorithm, GCRY_CIPHER_MODE_ECB, 0));
            ASSERT_EQ(0u, gcry_cipher_setkey(oracle, key.data(), key.size()));
            Bytes expected(plain.size());
            ASSERT_EQ(0u, gcry_cipher_encrypt(oracle, expected.data(), expected.size(), plain.data(),
                                             plain.size()));
            gcry_cipher_close(oracle);

            SerpentSchedule schedule;
            serpent_set_key(key.data(), static_cast<int>(c.keyBytes * 8), &schedule);
            for (size_t at = 0; at < plain.size(); at += 16) {
                unsigned char out[16];
                serpent_encrypt(plain.data() + at, out, &schedule);
                ASSERT_EQ(ToHex(expected.data() + at, 16), ToHex(out, 16)) << "key " << ToHex(key);
                serpent_decrypt(out, out, &schedule);
                ASSERT_EQ(ToHex(plain.data() + at, 16), ToHex(out, 16)) << "key " << ToHex(key);
            }
        }
    }
}
