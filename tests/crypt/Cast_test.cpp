// CAST-128 against RFC 2144 appendix B.1 and B.2 and OpenSSL, and the structural
// properties that hold whatever the S-boxes: decryption inverts encryption
// for 16- and 12-round keys, and the CBC form chains and carries its vector.

#include "crypt/crypto/Cast.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypt/PrimitiveTestHelpers.h"

using namespace crypttest;

namespace {

// The RFC's word order: big-endian.
uint32_t LoadWordsForTest(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

#define REQUIRE_CAST_TABLES()                                                                       \
    if (!CAST_tables_present()) {                                                                   \
        GTEST_SKIP() << "CAST-128 S-boxes of RFC 2144 appendix A not in this build; vectors skipped"; \
    }

}  // namespace

// Each key is encrypted once and then decrypted in place in the same buffer, so every case checks
// both the published ciphertext and that decryption with input and output aliased restores the
// plaintext.
TEST(Cast128, MatchesRfc2144AppendixB1) {
    REQUIRE_CAST_TABLES();
    struct Case {
        const char* key;
        const char* cipher;
    };
    const char* kPlain = "0123456789ABCDEF";
    const Case kCases[] = {
        {"0123456712345678234567893456789A", "238B4FE5847E44B2"},  // 128-bit key
        {"01234567123456782345", "EB6A711A2C02271B"},              // 80-bit key: 12 rounds
        {"0123456712", "7AC816D16E9B302E"},                        // 40-bit key: 12 rounds
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const Bytes key = FromHex(c.key);
        CastSchedule schedule;
        // The length passed is the decoded byte count (16, 10 or 5 here), so any padding or
        // round-count choice for short keys is left to CAST_set_key.
        CAST_set_key(&schedule, static_cast<int>(key.size()), key.data());
        const Bytes plain = FromHex(kPlain);
        unsigned char out[8];
        CAST_ecb_encrypt(plain.data(), out, &schedule, 1);
        // Passing the expected hex through FromHex and ToHex gives it the same spelling as the
        // actual output before the strings are compared.
        EXPECT_EQ(ToHex(FromHex(c.cipher)), ToHex(out, 8));
        CAST_ecb_encrypt(out, out, &schedule, 0);
        EXPECT_EQ(ToHex(plain), ToHex(out, 8));
    }
}

// RFC 2144 B.2: a million rounds in which each 128-bit vector encrypts the
// other's halves with a full key schedule every time, so practically every
// word of all eight boxes is used many times over and a wrong word shows.
TEST(Cast128, FullMaintenanceTestOfRfc2144AppendixB2) {
    REQUIRE_CAST_TABLES();
    Bytes a = FromHex("0123456712345678234567893456789A");
    // Both vectors start from the same 128-bit value; only the alternating encryption below makes
    // them diverge.
    Bytes b = a;
    CastSchedule schedule;
    // The order inside each iteration matters: a is encrypted under b's key, and then b is
    // encrypted under the new a, so each step uses the other vector's latest value. Swapping the
    // two halves of the body would give different final values.
    for (int i = 0; i < 1000000; ++i) {
        CAST_set_key(&schedule, 16, b.data());
        // Each 16-byte vector is handled as two separate 8-byte ECB blocks, encrypted in place.
        CAST_ecb_encrypt(a.data(), a.data(), &schedule, 1);
        CAST_ecb_encrypt(a.data() + 8, a.data() + 8, &schedule, 1);
        CAST_set_key(&schedule, 16, a.data());
        CAST_ecb_encrypt(b.data(), b.data(), &schedule, 1);
        CAST_ecb_encrypt(b.data() + 8, b.data() + 8, &schedule, 1);
    }
    EXPECT_EQ(ToHex(FromHex("EEA9D0A249FD3BA6B3436FB89D6DCA92")), ToHex(a));
    EXPECT_EQ(ToHex(FromHex("B2C95EB00C31AD7180AC05B8E83D696E")), ToHex(b));
}

TEST(Cast128, LongKeysAreCutToSixteenBytes) {
    REQUIRE_CAST_TABLES();
    // The fixed seed gives the same 24-byte key on every run.
    std::mt19937 rng(16);
    const Bytes key = RandomBytes(rng, 24);
    CastSchedule a;
    CastSchedule b;
    CAST_set_key(&a, 24, key.data());
    CAST_set_key(&b, 16, key.data());
    // A bytewise compare of the whole schedules checks every subkey, and anything else the
    // schedule stores, in one step.
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
}

TEST(Cast128, RandomKeysMatchOpenSsl) {
    REQUIRE_CAST_TABLES();
    if (!LegacyProviderAvailable()) {
        GTEST_SKIP() << "OpenSSL legacy provider not available; CAST-128 cross-check left out";
    }
    std::mt19937 rng(2144);
    for (int i = 0; i < 100; ++i) {
        const Bytes key = RandomBytes(rng, 16);
        const Bytes plain = RandomBytes(rng, 8);
        // The final true asks OpenSslEcb for encryption. The size check below catches an empty or
        // failed result before the blocks are compared.
        const Bytes expected = OpenSslEcb("CAST5-ECB", key, plain, true);
        ASSERT_EQ(8u, expected.size()) << "OpenSSL CAST5-ECB failed";
        CastSchedule schedule;
        CAST_set_key(&schedule, 16, key.data());
        unsigned char out[8];
        CAST_ecb_encrypt(plain.data(), out, &schedule, 1);
        // ASSERT stops at the first mismatch, so a single wrong S-box word does not produce a
        // hundred failures.
        ASSERT_EQ(ToHex(expected), ToHex(out, 8));
    }
}

// Runs without REQUIRE_CAST_TABLES because inversion holds whatever values the S-boxes have.
TEST(Cast128, DecryptionInvertsEncryptionForEveryKeyLength) {
    std::mt19937 rng(128);
    // The lengths cover a full key (16), just above and at the 80-bit boundary (11, 10), a short
    // key (5), an empty key (0) and an over-long key (20). The key buffer is always 20 bytes, so
    // every length reads in bounds.
    for (int length : {16, 11, 10, 5, 0, 20}) {
        SCOPED_TRACE(length);
        for (int i = 0; i < 20; ++i) {
            const Bytes key = RandomBytes(rng, 20);
            const Bytes plain = RandomBytes(rng, 8);
            CastSchedule schedule;
            CAST_set_key(&schedule, length, key.data());
            unsigned char out[8];
            CAST_ecb_encrypt(plain.data(), out, &schedule, 1);
            CAST_ecb_encrypt(out, out, &schedule, 0);
            ASSERT_EQ(ToHex(plain), ToHex(out, 8));

            // The same block is also run through the word-level calls, which work in place on two
            // 32-bit halves.
            uint32_t words[2] = {LoadWordsForTest(plain.data()), LoadWordsForTest(plain.data() + 4)};
            CAST_encrypt(words, &schedule);
            CAST_decrypt(words, &schedule);
            ASSERT_EQ(LoadWordsForTest(plain.data()), words[0]);
            ASSERT_EQ(LoadWordsForTest(plain.data() + 4), words[1]);
        }
    }
}

TEST(Cast128, CbcChainsBlocksAndCarriesTheVector) {
    std::mt19937 rng(5);
    const Bytes key = RandomBytes(rng, 16);
    CastSchedule schedule;
    CAST_set_key(&schedule, 16, key.data());
    const Bytes iv = RandomBytes(rng, 8);
    const Bytes plain = RandomBytes(rng, 32);
    Bytes expected(32);
    // chain holds the previous ciphertext block and starts as the IV. Each reference block is
    // plaintext XOR chain, then one ECB encryption, which is plain CBC.
    Bytes chain = iv;
    for (size_t pos = 0; pos < 32; pos += 8) {
        unsigned char block[8];
        for (int i = 0; i < 8; ++i) {
            block[i] = plain[pos + i] ^ chain[i];
        }
        CAST_ecb_encrypt(block, expected.data() + pos, &schedule, 1);
        chain.assign(expected.begin() + pos, expected.begin() + pos + 8);
    }
    Bytes out(32);
    Bytes vector = iv;
    // Splitting the input into calls of 8 and 24 bytes checks that the first call writes its last
    // ciphertext block back into vector, so the second call continues the chain.
    CAST_cbc_encrypt(plain.data(), out.data(), 8, &schedule, vector.data(), 1);
    CAST_cbc_encrypt(plain.data() + 8, out.data() + 8, 24, &schedule, vector.data(), 1);
    EXPECT_EQ(ToHex(expected), ToHex(out));
    // After encryption, the vector must equal the last ciphertext block, which chain also holds.
    EXPECT_EQ(ToHex(chain), ToHex(vector));
    // The encrypt calls overwrote vector, so decryption starts again from a fresh copy of the IV
    // and runs in place over all 32 bytes.
    vector = iv;
    CAST_cbc_encrypt(out.data(), out.data(), 32, &schedule, vector.data(), 0);
    EXPECT_EQ(ToHex(plain), ToHex(out));
}
