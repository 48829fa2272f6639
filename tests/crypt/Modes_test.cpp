// The cipher modes: IEEE 1619 XTS-AES and IEEE P1619 LRW-AES vectors, CBC
// with its initial-vector and whitening rule checked against OpenSSL, the
// chunking of CryptApiEncryptBuffer, and a round trip of every algorithm in
// every mode it lists.

#include "crypt/common/Modes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CryptApi.h"
#include "crypt/common/GfMul.h"
#include "crypt/crypto/Cast.h"
#include "crypt/crypto/Crc.h"
#include "ModesTestHelpers.h"

namespace {

using modestest::Bytes;
using modestest::ContextPtr;
using modestest::Hex;
using modestest::OpenDirect;
using modestest::ToHex;

// Direct key material for modes 1 to 4: the 32-byte secondary key, then the
// cipher keys.
Bytes CbcMaterial(const Bytes& secondary, const Bytes& keys) {
    // The secondary key is cut or zero-padded to exactly 32 bytes, so the cipher keys always start
    // at offset 32. A 16-byte LRW tweak key is therefore followed by 16 zero bytes.
    Bytes m = secondary;
    m.resize(32, 0);
    m.insert(m.end(), keys.begin(), keys.end());
    return m;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// XTS material is the data key followed by the tweak key. `unit` is the data-unit number of the
// 32-byte buffer, and decrypting the result must restore the plaintext.
TEST(Xts, MatchesIeee1619Vectors) {
    struct Case {
        const char* name;
        const char* key1;
        const char* key2;
        uint64_t unit;
        const char* plain;
        const char* cipher;
    };
    const Case kCases[] = {
        {"vector 1", "00000000000000000000000000000000", "00000000000000000000000000000000", 0,
         "0000000000000000000000000000000000000000000000000000000000000000",
         "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
        {"vector 2", "11111111111111111111111111111111", "22222222222222222222222222222222", 0x3333333333ull,
         "4444444444444444444444444444444444444444444444444444444444444444",
         "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
        {"vector 3", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "22222222222222222222222222222222", 0x3333333333ull,
         "4444444444444444444444444444444444444444444444444444444444444444",
         "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_AES128, kModeXts, Concat(Hex(c.key1), Hex(c.key2)));
        ASSERT_TRUE(ctx);
        Bytes data = Hex(c.plain);
        EncryptBufferXTS(data.data(), data.size(), c.unit, 0, ctx->keySchedule, ctx->secondaryKeySchedule,
                         kCipherAes128);
        EXPECT_EQ(c.cipher, ToHex(data));
        DecryptBufferXTS(data.data(), data.size(), c.unit, 0, ctx->keySchedule, ctx->secondaryKeySchedule,
                         kCipherAes128);
        EXPECT_EQ(c.plain, ToHex(data));
    }
}

// OpenSSL's XTS is given one 512-byte data unit at a time, with the unit number as the tweak. The
// library, given the whole buffer and the starting unit, must produce the same bytes.
TEST(Xts, AgreesWithOpenSslPerDataUnitAndLeavesPartialBlocksAlone) {
    struct Case {
        const char* name;
        const CryptGuid* guid;
        const EVP_CIPHER* oracle;
        size_t keySize;
        size_t length;
        uint32_t unit;
    };
    const Case kCases[] = {
        {"AES-128, one unit", &GUID_ENCRYPTION_AES128, EVP_aes_128_xts(), 16, 512, 0},
        {"AES-128, 1024 bytes from unit 5 use units 5 and 6", &GUID_ENCRYPTION_AES128, EVP_aes_128_xts(), 16, 1024,
         5},
        {"AES-256, a short chunk", &GUID_ENCRYPTION_AES256, EVP_aes_256_xts(), 32, 48, 0xFFFFFFFFu},
        {"AES-256, 2048 bytes", &GUID_ENCRYPTION_AES256, EVP_aes_256_xts(), 32, 2048, 77},
    };
    std::mt19937 rng(1619);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes key1 = modestest::Random(rng, c.keySize);
        const Bytes key2 = modestest::Random(rng, c.keySize);
        const Bytes plain = modestest::Random(rng, c.length);
        ContextPtr ctx = OpenDirect(*c.guid, kModeXts, Concat(key1, key2));
        ASSERT_TRUE(ctx);

        Bytes expected;
        for (size_t offset = 0; offset < c.length; offset += 512) {
            Bytes tweak(16, 0);
            // Unit numbers are computed in 64 bits. Example: 1024 bytes from unit 5 cover units 5
            // and 6, so offsets 0 and 512 get tweaks 5 and 6.
            const uint64_t unit = uint64_t(c.unit) + offset / 512;
            // Only the low 8 tweak bytes carry the unit, least significant byte first; the upper 8
            // stay zero.
            for (int i = 0; i < 8; ++i) {
                tweak[i] = static_cast<uint8_t>(unit >> (8 * i));
            }
            // The last part may be shorter than 512 bytes (48 in one case), but it is still a
            // whole number of 16-byte blocks.
            const Bytes part(plain.begin() + offset, plain.begin() + std::min(c.length, offset + 512));
            const Bytes out = modestest::Evp(c.oracle, true, Concat(key1, key2), tweak, part);
            ASSERT_EQ(part.size(), out.size());
            expected.insert(expected.end(), out.begin(), out.end());
        }
        Bytes data = plain;
        // The unit size argument equals the whole length, yet with kCryptFlagUnits the result must
        // match the 512-byte units computed above.
        CryptApiEncryptBuffer(data.data(), static_cast<unsigned>(data.size()), static_cast<unsigned>(data.size()),
                              c.unit, kCryptFlagUnits, ctx.get());
        EXPECT_EQ(ToHex(expected), ToHex(data));
        CryptApiDecryptBuffer(data.data(), static_cast<unsigned>(data.size()), static_cast<unsigned>(data.size()),
                              c.unit, kCryptFlagUnits, ctx.get());
        EXPECT_EQ(plain, data);
    }

    // A length that is not a whole number of blocks is left as it is.
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_AES128, kModeXts, modestest::Random(rng, 32));
    ASSERT_TRUE(ctx);
    const Bytes plain = modestest::Random(rng, 24);
    Bytes data = plain;
    EncryptBufferXTS(data.data(), data.size(), 0, 0, ctx->keySchedule, ctx->secondaryKeySchedule, kCipherAes128);
    EXPECT_EQ(plain, data);
}

TEST(Xts, CascadeRunsEachCipherInTurnAndUndoesThemInReverse) {
    std::mt19937 rng(5);
    // Serpent, Twofish, AES-256: 96 bytes of keys, then 96 of tweak keys.
    const Bytes material = modestest::Random(rng, 192);
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_SERPENT_TWOFISH_AES, kModeXts, material);
    ASSERT_TRUE(ctx);
    const Bytes plain = modestest::Random(rng, 1024);
    Bytes data = plain;
    // Even with flags 0, the two 512-byte units are numbered 9 and 10, as the hand computation
    // below uses.
    CryptApiEncryptBuffer(data.data(), 1024, 512, 9, 0, ctx.get());

    // The same passes by hand, one cipher after the other.
    Bytes expected = plain;
    // Encryption order is Serpent, Twofish, AES-256. Each cipher's schedules sit at its own offset
    // inside the shared key and tweak-key schedules.
    const int ciphers[] = {kCipherSerpent, kCipherTwofish, kCipherAes256};
    for (int cipher : ciphers) {
        const int offset = EAGetCipherScheduleOffset(ctx->ea, cipher);
        // Each cipher's XTS pass covers both units before the next cipher starts.
        for (size_t unit = 0; unit < 2; ++unit) {
            EncryptBufferXTS(expected.data() + 512 * unit, 512, 9 + unit, 0, ctx->keySchedule + offset,
                             ctx->secondaryKeySchedule + offset, cipher);
        }
    }
    EXPECT_EQ(ToHex(expected), ToHex(data));
    // Decryption must apply the three passes in reverse order to restore the plaintext.
    CryptApiDecryptBuffer(data.data(), 1024, 512, 9, 0, ctx.get());
    EXPECT_EQ(plain, data);
}

// Every vector encrypts the same 16-byte block. `index` is the LRW block index, including one
// above 32 bits, and one case uses a 24-byte AES-192 key.
TEST(Lrw, MatchesIeeeP1619LrwAesVectors) {
    struct Case {
        const char* name;
        const CryptGuid* guid;
        const char* key;
        const char* tweakKey;
        uint64_t index;
        const char* cipher;
    };
    const Case kCases[] = {
        {"LRW-32-AES 1", &GUID_ENCRYPTION_AES128, "4562ac25f828176d4c268414b5680185",
         "258e2a05e73e9d03ee5a830ccc094c87", 1, "f1b273cd65a3df5fe95d489254634eb8"},
        {"LRW-32-AES 2", &GUID_ENCRYPTION_AES128, "59704714f557478cd779e80f54887944",
         "0d48f0b7b15a53ea1caa6b29c2cafbaf", 2, "00c82bae95bbcde5274f0769b260e136"},
        {"LRW-32-AES 3: index above 32 bits", &GUID_ENCRYPTION_AES128, "d82a9134b26a565030fe69e2377f9847",
         "cdf90b160c648fb6b00d0d1bae85871f", 2ull << 32, "76322183ed8ff182f9596203690e5e01"},
        {"LRW-32-AES 4: AES-192", &GUID_ENCRYPTION_AES192, "0f6aeff8d3d2bb152583f73c1f012874cac6bc354d4a6554",
         "90ae61cf7baebdccade494c54a29ae70", 1, "9c0f152f55a2d8f0d67b8f9e2822bc41"},
    };
    const std::string plainHex = "30313233343536373839414243444546";  // "0123456789ABCDEF"
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The tweak key takes the secondary-key slot of the material, and the cipher key follows
        // at offset 32.
        ContextPtr ctx = OpenDirect(*c.guid, kModeLrw, CbcMaterial(Hex(c.tweakKey), Hex(c.key)));
        ASSERT_TRUE(ctx);
        Bytes data = Hex(plainHex);
        EncryptBufferLRW128(data.data(), data.size(), c.index, ctx.get());
        EXPECT_EQ(c.cipher, ToHex(data));
        DecryptBufferLRW128(data.data(), data.size(), c.index, ctx.get());
        EXPECT_EQ(plainHex, ToHex(data));
    }
}

// Through CryptApiEncryptBuffer with flag 2, the first LRW index of unit n is n times the blocks
// per unit plus 1. Without flag 2 it is 1 whatever the unit, and adding flag 1 does not change
// either case.
TEST(Lrw, FirstIndexFollowsTheUnitNumberOnlyWithFlag2) {
    std::mt19937 rng(97);
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_AES256, kModeLrw, modestest::Random(rng, 64));
    ASSERT_TRUE(ctx);
    const Bytes plain = modestest::Random(rng, 512);
    struct Case {
        const char* name;
        unsigned flags;
        uint32_t unit;
        uint64_t firstIndex;
    };
    const Case kCases[] = {
        {"flag 2, unit 3 of 512 bytes starts at 97", kCryptFlagSectorIv, 3, 97},
        {"without flag 2 every chunk starts at 1", 0, 3, 1},
        {"flags 1 and 2 act as flag 2", kCryptFlagSectorIv | kCryptFlagNoWhitening, 3, 97},
        {"flag 1 alone starts at 1", kCryptFlagNoWhitening, 3, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes viaApi = plain;
        CryptApiEncryptBuffer(viaApi.data(), 512, 512, c.unit, c.flags, ctx.get());
        Bytes direct = plain;
        EncryptBufferLRW128(direct.data(), direct.size(), c.firstIndex, ctx.get());
        EXPECT_EQ(ToHex(direct), ToHex(viaApi));
    }
    // Unit 3 of 512 bytes with 16-byte blocks gives 3 * 512 / 16 + 1 = 97; with 8-byte blocks it
    // gives 3 * 64 + 1 = 193. A block size of 12 gives 0.
    EXPECT_EQ(97u, LRWSector2Index(3, 16, 512));
    EXPECT_EQ(193u, LRWSector2Index(3, 8, 512));
    EXPECT_EQ(0u, LRWSector2Index(3, 12, 512));

    // The index is big-endian: after ...00ff comes ...0100.
    Bytes two = Bytes(plain.begin(), plain.begin() + 32);
    // Two blocks starting at index 0xFF use 0xFF and 0x100, so the second block encrypted alone at
    // 0x100 must match. A wrong byte order or a lost carry would break the match.
    EncryptBufferLRW128(two.data(), 32, 0xFF, ctx.get());
    Bytes second(plain.begin() + 16, plain.begin() + 32);
    EncryptBufferLRW128(second.data(), 16, 0x100, ctx.get());
    EXPECT_EQ(ToHex(second), ToHex(Bytes(two.begin() + 16, two.end())));
}

TEST(GfMul, TablesAgreeWithBitwiseProducts) {
    // GfMulSelfTest returns 1 when its table-driven products agree with bitwise ones.
    EXPECT_EQ(1, GfMulSelfTest());
    // x^127 · x = x^128 = x^7 + x^2 + x + 1.
    Bytes a(16, 0);
    a[0] = 0x80;
    Bytes x(16, 0);
    x[15] = 0x02;
    // The first byte holds the highest coefficient: a[0] = 0x80 is x^127 and x[15] = 0x02 is x.
    // The product is written back into `a`.
    GfMul128(a.data(), x.data());
    EXPECT_EQ("00000000000000000000000000000087", ToHex(a));
    Bytes a64(8, 0);
    a64[0] = 0x80;
    Bytes x64(8, 0);
    x64[7] = 0x02;
    GfMul64(a64.data(), x64.data());
    // In the 64-bit field, x^63 · x = x^64 reduces to x^4 + x^3 + x + 1, which is 0x1b.
    EXPECT_EQ("000000000000001b", ToHex(a64));
}

// The CBC rule checked against plain AES from OpenSSL: the stored block is
// the standard CBC output XORed with the whitening (w0, w1, w0, w1), and the
// chain runs on the block before whitening.
Bytes ExpectedCbc(const EVP_CIPHER* ecb, const Bytes& key, const Bytes& iv, uint32_t w0, uint32_t w1,
                  const Bytes& plain) {
    // The chain starts at the IV and is always updated from the unwhitened ECB output, so
    // whitening never feeds into the next block.
    Bytes chain = iv;
    Bytes out;
    for (size_t offset = 0; offset + 16 <= plain.size(); offset += 16) {
        Bytes block(plain.begin() + offset, plain.begin() + offset + 16);
        for (size_t i = 0; i < 16; ++i) {
            block[i] ^= chain[i];
        }
        chain = modestest::Evp(ecb, true, key, {}, block);
        for (size_t i = 0; i < 16; ++i) {
            // Words 0 and 2 of each block take w0, and words 1 and 3 take w1. Each word is XORed
            // in little-endian order, so byte i gets bits 8*(i%4) and up of its word.
            const uint32_t w = (i / 4) % 2 == 0 ? w0 : w1;
            out.push_back(static_cast<uint8_t>(chain[i] ^ (w >> (8 * (i % 4)))));
        }
    }
    return out;
}

// Reads the 4 bytes at `at` as a little-endian 32-bit value.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(Cbc, InitialVectorAndWhiteningFollowTheFlags) {
    std::mt19937 rng(2);
    // `s` is the 32-byte secondary key and `key` the AES-256 key; together they make the CBC
    // material.
    const Bytes s = modestest::Random(rng, 32);
    const Bytes key = modestest::Random(rng, 32);
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_AES256, kModeCbc, CbcMaterial(s, key));
    ASSERT_TRUE(ctx);
    const Bytes plain = modestest::Random(rng, 64);

    // The sector rule for unit n: t_k = s_k ^ n over little-endian 64-bit
    // words; V = t0 t1; w0 = CRC(lo t2) ^ CRC(hi t3); w1 = CRC(lo t3) ^ CRC(hi t2).
    const uint32_t unit = 0x01020304;
    Bytes t = s;
    // The unit number is 32 bits, so only the low 4 bytes of each 64-bit word change. For unit
    // 0x01020304, byte 0 of each word is XORed with 0x04 and byte 3 with 0x01.
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i) {
            t[8 * k + i] ^= static_cast<uint8_t>(unit >> (8 * i));
        }
    }
    // With t2 at offset 16 and t3 at 24: lo t2 is t[16], hi t3 is t[28], lo t3 is t[24] and hi t2
    // is t[20].
    const uint32_t sw0 = crc32int(&t[16]) ^ crc32int(&t[28]);
    const uint32_t sw1 = crc32int(&t[24]) ^ crc32int(&t[20]);

    struct Case {
        const char* name;
        unsigned flags;
        uint32_t unit;
        Bytes iv;
        uint32_t w0;
        uint32_t w1;
    };
    // The first case is the sector rule with n = 0, where t equals s. In the no-flag case the
    // fixed vector S[0..15] overlaps the whitening bytes S[8..15].
    const Case kCases[] = {
        {"unit 0, flags 6: V = S[0..15], whitening from S[16..31]", kCryptFlagUnits | kCryptFlagSectorIv, 0,
         Bytes(s.begin(), s.begin() + 16), crc32int(&s[16]) ^ crc32int(&s[28]), crc32int(&s[24]) ^ crc32int(&s[20])},
        {"unit n, flag 2", kCryptFlagSectorIv, unit, Bytes(t.begin(), t.begin() + 16), sw0, sw1},
        {"no flag: fixed V and whitening S[8..15]", 0, unit, Bytes(s.begin(), s.begin() + 16), Le32(s, 8),
         Le32(s, 12)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes data = plain;
        // The unit size equals the length, so the 64 bytes form one unit.
        CryptApiEncryptBuffer(data.data(), 64, 64, c.unit, c.flags, ctx.get());
        EXPECT_EQ(ToHex(ExpectedCbc(EVP_aes_256_ecb(), key, c.iv, c.w0, c.w1, plain)), ToHex(data));
        CryptApiDecryptBuffer(data.data(), 64, 64, c.unit, c.flags, ctx.get());
        EXPECT_EQ(plain, data);
    }
}

// NIST SP 800-38A F.2.1 and F.2.5 with the secondary key S[0..15] = the IV
// 000102...0f: without flags the whitening words are S[8..11] and S[12..15],
// so each stored block is the published ciphertext XORed with S[8..15] twice.
TEST(Cbc, Sp80038aVectorsUnderTheFixedWhitening) {
    struct Case {
        const char* name;
        const CryptGuid* guid;
        const char* key;
        const char* cipher;
    };
    const Case kCases[] = {
        {"AES-128", &GUID_ENCRYPTION_AES128, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"AES-256", &GUID_ENCRYPTION_AES256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    const Bytes plain = Hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // Only 16 bytes are given; CbcMaterial zero-pads the rest of the 32-byte secondary key, and
    // these 16 bytes also serve as the IV.
    const Bytes s = Hex("000102030405060708090a0b0c0d0e0f");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = OpenDirect(*c.guid, kModeCbc, CbcMaterial(s, Hex(c.key)));
        ASSERT_TRUE(ctx);
        Bytes expected = Hex(c.cipher);
        for (size_t i = 0; i < expected.size(); ++i) {
            // The pattern repeats every 8 bytes because w0 covers bytes 0..3 and 8..11 of each
            // block and w1 covers bytes 4..7 and 12..15.
            expected[i] ^= s[8 + i % 8];
        }
        Bytes data = plain;
        CryptApiEncryptBuffer(data.data(), 64, 64, 0, 0, ctx.get());
        EXPECT_EQ(ToHex(expected), ToHex(data));
        CryptApiDecryptBuffer(data.data(), 64, 64, 0, 0, ctx.get());
        EXPECT_EQ(plain, data);
    }
}

// With flag 1, the vector S[0..15] is applied to every block in place of the previous ciphertext,
// so two equal plaintext blocks give two equal stored blocks. Adding flag 2 does not change this
// here.
TEST(Cbc, WithoutWhiteningEveryBlockUsesTheSameVector) {
    std::mt19937 rng(4);
    const Bytes s = modestest::Random(rng, 32);
    const Bytes key = modestest::Random(rng, 16);
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_AES128, kModeCbc, CbcMaterial(s, key));
    ASSERT_TRUE(ctx);
    Bytes plain = modestest::Random(rng, 16);
    plain.insert(plain.end(), plain.begin(), plain.end());  // two equal blocks

    Bytes expectedBlock(plain.begin(), plain.begin() + 16);
    for (size_t i = 0; i < 16; ++i) {
        expectedBlock[i] ^= s[i];
    }
    // Expected block = AES-128(plain XOR S[0..15]), with no whitening.
    expectedBlock = modestest::Evp(EVP_aes_128_ecb(), true, key, {}, expectedBlock);
    for (unsigned flags : {kCryptFlagNoWhitening, kCryptFlagNoWhitening | kCryptFlagSectorIv}) {
        SCOPED_TRACE(flags);
        Bytes data = plain;
        CryptApiEncryptBuffer(data.data(), 32, 32, 12345, flags, ctx.get());
        EXPECT_EQ(ToHex(Concat(expectedBlock, expectedBlock)), ToHex(data));
        CryptApiDecryptBuffer(data.data(), 32, 32, 12345, flags, ctx.get());
        EXPECT_EQ(plain, data);
    }
}

// Zeroing S[8..15] makes both whitening words 0 under flags 0, so the output must be textbook CBC
// with IV S[0..15]. This is checked against OpenSSL for all three AES key sizes.
TEST(Cbc, ZeroWhiteningIsStandardCbcForRandomInputs) {
    std::mt19937 rng(8);
    struct Case {
        const CryptGuid* guid;
        const EVP_CIPHER* oracle;
        size_t keySize;
    };
    const Case kCases[] = {
        {&GUID_ENCRYPTION_AES128, EVP_aes_128_cbc(), 16},
        {&GUID_ENCRYPTION_AES192, EVP_aes_192_cbc(), 24},
        {&GUID_ENCRYPTION_AES256, EVP_aes_256_cbc(), 32},
    };
    for (const Case& c : kCases) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(c.keySize * 8);
            Bytes s = modestest::Random(rng, 32);
            std::fill(s.begin() + 8, s.begin() + 16, 0);  // whitening words 0
            const Bytes key = modestest::Random(rng, c.keySize);
            ContextPtr ctx = OpenDirect(*c.guid, kModeCbc, CbcMaterial(s, key));
            ASSERT_TRUE(ctx);
            // Lengths run from 16 to 640 bytes in whole blocks. The length is also the unit size,
            // so the buffer is one unit.
            const size_t length = 16 * (1 + rng() % 40);
            const Bytes plain = modestest::Random(rng, length);
            Bytes data = plain;
            CryptApiEncryptBuffer(data.data(), static_cast<unsigned>(length), static_cast<unsigned>(length), 0, 0,
                                  ctx.get());
            EXPECT_EQ(ToHex(modestest::Evp(c.oracle, true, key, Bytes(s.begin(), s.begin() + 16), plain)),
                      ToHex(data));
        }
    }
}

TEST(BufferProcessing, OnlyWholeBlocksAndUnitsAreTouched) {
    std::mt19937 rng(6);
    // 48 random bytes are the 32-byte secondary key plus a 16-byte AES-128 key.
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_AES128, kModeCbc, modestest::Random(rng, 48));
    ASSERT_TRUE(ctx);
    struct Case {
        const char* name;
        unsigned length;
        unsigned unitSize;
        unsigned flags;
        size_t changedUpTo;  // bytes from here on must stay as they were
    };
    const Case kCases[] = {
        {"flag 4, length 40: 32 bytes processed", 40, 40, kCryptFlagUnits, 32},
        {"flag 4, shorter than a block", 15, 15, kCryptFlagUnits, 0},
        {"no flag 4: one whole unit of 512 out of 1000", 1000, 512, 0, 512},
        {"no flag 4: less than one unit", 500, 512, 0, 0},
        {"a unit size below the block size counts as 512", 1000, 8, 0, 512},
        {"unit 100 keeps 96 per unit, the rest of each unit untouched", 200, 100, 0, 96},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes plain = modestest::Random(rng, c.length);
        Bytes data = plain;
        CryptApiEncryptBuffer(data.data(), c.length, c.unitSize, 0, c.flags, ctx.get());
        // With random data, an unchanged 16-byte block below changedUpTo would mean that block was
        // skipped.
        for (size_t i = 0; i < c.changedUpTo; i += 16) {
            EXPECT_NE(0, std::memcmp(&plain[i], &data[i], 16)) << "block at " << i << " not processed";
        }
        // With unit size 100, each unit keeps its 6 whole blocks (96 bytes). The first unit covers
        // 0..95 and the second 100..195, leaving 96..99 and 196..199.
        if (c.unitSize == 100) {
            // Second unit processed from 100 to 196, bytes 96..99 and 196..199 untouched.
            EXPECT_EQ(0, std::memcmp(&plain[96], &data[96], 4));
            EXPECT_NE(0, std::memcmp(&plain[100], &data[100], 16));
            EXPECT_EQ(0, std::memcmp(&plain[196], &data[196], 4));
        } else {
            // Everything from changedUpTo on must be untouched; for example, 32 of 40 bytes
            // processed leaves the last 8 as they were.
            EXPECT_EQ(Bytes(plain.begin() + c.changedUpTo, plain.end()), Bytes(data.begin() + c.changedUpTo, data.end()));
        }
        // Decrypting with the same arguments restores every byte, the untouched ones included.
        CryptApiDecryptBuffer(data.data(), c.length, c.unitSize, 0, c.flags, ctx.get());
        EXPECT_EQ(plain, data);
    }
    // Flag 4 gives consecutive chunks consecutive unit numbers.
    const Bytes plain = modestest::Random(rng, 1024);
    Bytes whole = plain;
    // With flag 4, the chunk at offset 512 of a unit-7 call is unit 8, so encrypting it alone as
    // unit 8 must give the same bytes.
    CryptApiEncryptBuffer(whole.data(), 1024, 512, 7, kCryptFlagUnits | kCryptFlagSectorIv, ctx.get());
    Bytes second(plain.begin() + 512, plain.end());
    CryptApiEncryptBuffer(second.data(), 512, 512, 8, kCryptFlagUnits | kCryptFlagSectorIv, ctx.get());
    EXPECT_EQ(second, Bytes(whole.begin() + 512, whole.end()));
    // Null buffers and contexts are ignored.
    CryptApiEncryptBuffer(nullptr, 16, 16, 0, kCryptFlagUnits, ctx.get());
    Bytes untouched = plain;
    CryptApiEncryptBuffer(untouched.data(), 16, 16, 0, kCryptFlagUnits, nullptr);
    EXPECT_EQ(plain, untouched);
}

// True only when the CAST tables are absent and algorithm `ea` lists CAST among its ciphers. Such
// algorithms must be refused at open.
bool UsesCastWithoutTables(int ea) {
    if (CAST_tables_present()) {
        return false;
    }
    for (int cipher : EncryptionAlgorithms[ea].Ciphers) {
        if (cipher == kCipherCast) {
            return true;
        }
    }
    return false;
}

TEST(AllAlgorithms, EveryListedModeRoundTripsAndChangesTheData) {
    std::mt19937 rng(15);
    // Both the algorithm list and each algorithm's mode list are walked until the Get calls return
    // 0.
    for (int ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
        for (int mode = EAGetFirstMode(ea); mode != 0; mode = EAGetNextMode(ea, mode)) {
            SCOPED_TRACE("algorithm " + std::to_string(ea) + ", mode " + std::to_string(mode));
            int result = -1;
            // 256 random bytes fill the whole direct-key material, whatever the algorithm's key
            // sizes.
            ContextPtr ctx = OpenDirect(EncryptionAlgorithms[ea].Guid, mode, modestest::Random(rng, 256), &result);
            if (UsesCastWithoutTables(ea)) {
                // Refused rather than run as a weak cipher.
                EXPECT_FALSE(ctx);
                EXPECT_EQ(kCryptUnknownId, result);
                continue;
            }
            ASSERT_TRUE(ctx);
            // kCryptWeakKey is accepted too, since random material may form a weak key for some
            // cipher and the context is still returned.
            EXPECT_TRUE(result == kCryptOk || result == kCryptWeakKey);
            const Bytes plain = modestest::Random(rng, 2048);
            // Three flag sets are tried: none, units plus sector IV, and no whitening.
            for (unsigned flags : {0u, kCryptFlagUnits | kCryptFlagSectorIv, kCryptFlagNoWhitening}) {
                Bytes data = plain;
                CryptApiEncryptBuffer(data.data(), 2048, 512, 3, flags, ctx.get());
                EXPECT_NE(plain, data);
                // Every unit differs from the plaintext in every block.
                for (size_t i = 0; i < 2048; i += 16) {
                    ASSERT_NE(0, std::memcmp(&plain[i], &data[i], 16)) << "flags " << flags << " block " << i;
                }
                CryptApiDecryptBuffer(data.data(), 2048, 512, 3, flags, ctx.get());
                EXPECT_EQ(plain, data) << "flags " << flags;
            }
        }
    }
}

// In inner CBC the cipher listed last runs its CBC pass over the unit first. The result must
// therefore equal AES-256 CBC followed by Blowfish CBC, each opened on its own with the same
// secondary key.
TEST(AllAlgorithms, InnerCbcWrapsTheLastCipherInnermost) {
    std::mt19937 rng(14);
    // Blowfish then AES-256: encryption runs the AES pass first, then the
    // Blowfish pass (each with its own block size).
    const Bytes material = modestest::Random(rng, 32 + 56 + 32);
    ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_BLOWFISH_AES, kModeInnerCbc, material);
    ASSERT_TRUE(ctx);
    const Bytes plain = modestest::Random(rng, 512);
    Bytes data = plain;
    CryptApiEncryptBuffer(data.data(), 512, 512, 0, kCryptFlagUnits | kCryptFlagSectorIv, ctx.get());

    // The AES-256 context takes the 32-byte secondary key plus bytes 88..119. The Blowfish context
    // takes the secondary key plus the 56 bytes at 32..87.
    ContextPtr aes = OpenDirect(GUID_ENCRYPTION_AES256, kModeCbc,
                                Concat(Bytes(material.begin(), material.begin() + 32),
                                       Bytes(material.begin() + 88, material.begin() + 120)));
    ContextPtr blowfish = OpenDirect(GUID_ENCRYPTION_BLOWFISH, kModeCbc, Bytes(material.begin(), material.begin() + 88));
    ASSERT_TRUE(aes);
    ASSERT_TRUE(blowfish);
    Bytes expected = plain;
    // AES runs before Blowfish here; swapping these two calls would not reproduce the cascade's
    // output.
    CryptApiEncryptBuffer(expected.data(), 512, 512, 0, kCryptFlagUnits | kCryptFlagSectorIv, aes.get());
    CryptApiEncryptBuffer(expected.data(), 512, 512, 0, kCryptFlagUnits | kCryptFlagSectorIv, blowfish.get());
    EXPECT_EQ(ToHex(expected), ToHex(data));
}

}  // namespace
