// AES against FIPS 197 appendix C and, for random keys and blocks, against
// OpenSSL.

#include "crypt/crypto/Aes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypt/PrimitiveTestHelpers.h"

using namespace crypttest;

namespace {

// Both schedules from one key; the key length is given in bytes.
struct AesKeys {
    AesEncryptSchedule enc;
    AesDecryptSchedule dec;
};

// Setup is expected to return 0 for both schedules, and the key length is passed as a byte count.
AesKeys MakeKeys(const Bytes& key) {
    AesKeys keys{};
    EXPECT_EQ(0, aes_encrypt_key(key.data(), static_cast<int>(key.size()), &keys.enc));
    EXPECT_EQ(0, aes_decrypt_key(key.data(), static_cast<int>(key.size()), &keys.dec));
    return keys;
}

}  // namespace

// Each case encrypts the same FIPS plaintext under a 128-, 192- or 256-bit key, checks the round
// count (10, 12 or 14), then decrypts the output in place back to the plaintext.
TEST(Aes, MatchesFips197AppendixC) {
    struct Case {
        const char* key;
        const char* cipher;
        uint32_t rounds;
    };
    const char* kPlain = "00112233445566778899aabbccddeeff";
    const Case kCases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089",
         14},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const AesKeys keys = MakeKeys(FromHex(c.key));
        EXPECT_EQ(c.rounds, keys.enc.rounds);
        const Bytes plain = FromHex(kPlain);
        unsigned char out[16];
        aes_encrypt(plain.data(), out, &keys.enc);
        EXPECT_EQ(c.cipher, ToHex(out, 16));
        aes_decrypt(out, out, &keys.dec);  // in place
        EXPECT_EQ(kPlain, ToHex(out, 16));
    }
}

// The lengths 16, 24 and 32 are read as bytes and 128, 192 and 256 as bits. Every other length,
// including 0, 64 and negative values, must return 1.
TEST(Aes, KeyLengthInBytesOrBitsAndFixedSizeFormsAgree) {
    struct Case {
        int length;
        int result;
    };
    const Case kCases[] = {
        {16, 0}, {24, 0}, {32, 0}, {128, 0}, {192, 0}, {256, 0},
        {0, 1},  {15, 1}, {20, 1}, {33, 1},  {64, 1},  {-16, 1},
    };
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        AesEncryptSchedule enc;
        // 99 is no valid round count, so any write to the schedule by a failing call would show.
        enc.rounds = 99;
        AesDecryptSchedule dec;
        dec.rounds = 99;
        EXPECT_EQ(c.result, aes_encrypt_key(key.data(), c.length, &enc));
        EXPECT_EQ(c.result, aes_decrypt_key(key.data(), c.length, &dec));
        if (c.result != 0) {
            EXPECT_EQ(99u, enc.rounds);  // untouched on failure
            EXPECT_EQ(99u, dec.rounds);
        }
    }

    using EncFn = int (*)(const unsigned char*, AesEncryptSchedule*);
    using DecFn = int (*)(const unsigned char*, AesDecryptSchedule*);
    struct Fixed {
        int bytes;
        EncFn enc;
        DecFn dec;
    };
    const Fixed kFixed[] = {{16, aes_encrypt_key128, aes_decrypt_key128},
                            {24, aes_encrypt_key192, aes_decrypt_key192},
                            {32, aes_encrypt_key256, aes_decrypt_key256}};
    for (const Fixed& f : kFixed) {
        SCOPED_TRACE(f.bytes);
        AesEncryptSchedule a{};
        AesEncryptSchedule b{};
        AesDecryptSchedule c{};
        AesDecryptSchedule d{};
        ASSERT_EQ(0, f.enc(key.data(), &a));
        // The encrypt side passes bits and the decrypt side passes bytes, so both units are
        // checked against the fixed-size forms.
        ASSERT_EQ(0, aes_encrypt_key(key.data(), f.bytes * 8, &b));
        ASSERT_EQ(0, f.dec(key.data(), &c));
        ASSERT_EQ(0, aes_decrypt_key(key.data(), f.bytes, &d));
        // Whole schedules are compared bytewise, so the two forms must write every byte the same
        // way.
        EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
        EXPECT_EQ(0, memcmp(&c, &d, sizeof c));
    }
    gen_tabs();  // a no-op that must stay callable
}

TEST(Aes, RandomKeysAndBlocksMatchOpenSsl) {
    // A fixed seed draws the same 150 keys and blocks on every run, so a failure repeats.
    std::mt19937 rng(197);
    const struct {
        size_t keyBytes;
        const char* name;
    } kCiphers[] = {{16, "AES-128-ECB"}, {24, "AES-192-ECB"}, {32, "AES-256-ECB"}};
    for (const auto& c : kCiphers) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 50; ++i) {
            const Bytes key = RandomBytes(rng, c.keyBytes);
            const Bytes plain = RandomBytes(rng, 16);
            const Bytes expected = OpenSslEcb(c.name, key, plain, true);
            // Checking the size first separates an OpenSSL failure from a real mismatch in the AES
            // output.
            ASSERT_EQ(16u, expected.size()) << "OpenSSL could not run " << c.name;
            const AesKeys keys = MakeKeys(key);
            unsigned char out[16];
            aes_encrypt(plain.data(), out, &keys.enc);
            ASSERT_EQ(ToHex(expected), ToHex(out, 16));
            aes_decrypt(out, out, &keys.dec);
            ASSERT_EQ(ToHex(plain), ToHex(out, 16));
        }
    }
}
