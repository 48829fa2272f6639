// Twofish against the designers' published vectors and their iterated
// chains, and round trips for random keys.

#include "crypt/crypto/Twofish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "crypt/PrimitiveTestHelpers.h"

using namespace crypttest;

// Each case builds a schedule from a hex key of 128, 192 or 256 bits, encrypts one zero block,
// compares the result with the expected ciphertext, then decrypts it back.
TEST(Twofish, MatchesPublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case kCases[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
        {"0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
         "CFD1D2E5A9BE9CDF501F13B892BD2248"},
        {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
         "37527BE0052334B89F0CFCCAE87CFA20"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "57FF739D4DC92C1BD7FC01700CC8216F"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const Bytes key = FromHex(c.key);
        const Bytes plain = FromHex(c.plain);
        TwofishSchedule schedule;
        // The bit length is the byte count times 8, so the 48-digit key gives 24 bytes and 192
        // bits.
        twofish_set_key(&schedule, key.data(), static_cast<uint32_t>(key.size() * 8));
        unsigned char out[16];
        twofish_encrypt(&schedule, plain.data(), out);
        // The expected text goes through FromHex and ToHex because ToHex writes lower case while
        // the cases are upper case.
        EXPECT_EQ(ToHex(FromHex(c.cipher)), ToHex(out, 16));
        // Source and destination are the same buffer, so decryption must work when its input and
        // output overlap.
        twofish_decrypt(&schedule, out, out);  // in place
        EXPECT_EQ(ToHex(plain), ToHex(out, 16));
    }
}

TEST(Twofish, IteratedChainsOfThePaper) {
    // The chain of the designers' ecb_tbl file: key and block start at
    // zero; each step the key becomes the block just encrypted followed by
    // the front of the old key, and the block the ciphertext. These are the
    // ciphertexts of step 49.
    struct Case {
        size_t keyBytes;
        const char* cipher;
    };
    const Case kCases[] = {
        {16, "5D9D4EEFFA9151575524F115815A12E0"},
        {24, "E75449212BEEF9F4A390BD860A640941"},
        {32, "37FE26FF1CF66175F5DDF4C33B97A205"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keyBytes);
        Bytes key(c.keyBytes, 0);
        unsigned char block[16] = {};
        unsigned char out[16];
        // The schedule is rebuilt inside the loop because the key changes every step, and after
        // the last step out holds the ciphertext of step 49.
        for (int i = 0; i < 49; ++i) {
            TwofishSchedule schedule;
            twofish_set_key(&schedule, key.data(), static_cast<uint32_t>(c.keyBytes * 8));
            twofish_encrypt(&schedule, block, out);
            // The tail is shifted before the block is copied into the front, which would otherwise
            // overwrite the old front. memmove is used because the two ranges overlap. For a
            // 16-byte key the count is 0, so the key becomes just the old block. For 32 bytes, old
            // bytes 0..15 move to 16..31.
            std::memmove(key.data() + 16, key.data(), c.keyBytes - 16);
            std::memcpy(key.data(), block, 16);
            // The block takes the ciphertext only after the key has taken the old block.
            std::memcpy(block, out, 16);
        }
        EXPECT_EQ(ToHex(FromHex(c.cipher)), ToHex(out, 16));
    }
}

// A key shorter than a supported size must give a schedule byte-identical to the same key padded
// with zeros. For example, 136 bits is 17 bytes padded to 24, and 64 bits is 8 bytes padded to 16.
TEST(Twofish, ShortKeysArePaddedWithZerosToTheNextSize) {
    struct Case {
        uint32_t bits;
        size_t paddedBytes;
    };
    const Case kCases[] = {{64, 16}, {128, 16}, {136, 24}, {160, 24}, {192, 24}, {200, 32}, {256, 32}};
    // A fixed seed makes the random keys the same on every run.
    std::mt19937 rng(2);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bits);
        // Every listed bit count is a multiple of 8, so the division is exact.
        const Bytes key = RandomBytes(rng, c.bits / 8);
        Bytes padded = key;
        padded.resize(c.paddedBytes, 0);
        TwofishSchedule a;
        TwofishSchedule b;
        twofish_set_key(&a, key.data(), c.bits);
        twofish_set_key(&b, padded.data(), static_cast<uint32_t>(c.paddedBytes * 8));
        EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
    }
}

TEST(Twofish, FirstKeySetupsFromManyThreadsAgree) {
    // The shared tables are built on first use; concurrent first uses must
    // all see them complete.
    const Bytes key = FromHex("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF");
    const Bytes plain(16, 0);
    // The vector is sized before any thread starts and each thread writes only its own slot, so no
    // two threads touch the same string.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is captured by value so each thread keeps its own index while the loop moves on.
        threads.emplace_back([&, t] {
            TwofishSchedule schedule;
            twofish_set_key(&schedule, key.data(), 256);
            unsigned char out[16];
            twofish_encrypt(&schedule, plain.data(), out);
            results[t] = ToHex(out, 16);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const std::string& r : results) {
        // This is the 256-bit published vector in the lower case that ToHex produces.
        EXPECT_EQ("37527be0052334b89f0cfccae87cfa20", r);
    }
}

// 200 random 256-bit keys and blocks, each encrypted and then decrypted in place.
TEST(Twofish, RandomKeysRoundTrip) {
    std::mt19937 rng(8);
    for (int i = 0; i < 200; ++i) {
        const Bytes key = RandomBytes(rng, 32);
        const Bytes plain = RandomBytes(rng, 16);
        TwofishSchedule schedule;
        twofish_set_key(&schedule, key.data(), 256);
        unsigned char out[16];
        twofish_encrypt(&schedule, plain.data(), out);
        ASSERT_NE(ToHex(plain), ToHex(out, 16));
        twofish_decrypt(&schedule, out, out);
        ASSERT_EQ(ToHex(plain), ToHex(out, 16));
    }
}
