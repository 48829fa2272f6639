// Blowfish against the published vectors (big-endian halves), the
// little-endian form the cipher framework uses, and OpenSSL's BF-ECB for
// random 56-byte keys.

#include "crypt/crypto/Blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/PrimitiveTestHelpers.h"
#include "crypt/crypto/BlowfishPi.h"

using namespace crypttest;

namespace {

// Each 4-byte half byte-reversed: the little-endian view of a block.
Bytes SwapHalves(Bytes b) {
    // Reverses each 4-byte half in place; for example 01 02 03 04 05 06 07 08 becomes 04 03 02 01
    // 08 07 06 05.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[7]);
    std::swap(b[5], b[6]);
    return b;
}

}  // namespace

// Spot-checks the first two and the last P entries and both ends of the first S-box and the end of
// the last S-box.
TEST(Blowfish, InitialScheduleIsTheDigitsOfPi) {
    const BlowfishSchedule& initial = BlowfishInitialSchedule();
    struct Case {
        const char* where;
        uint32_t actual;
        uint32_t expected;
    };
    const Case kCases[] = {
        {"P[0]", initial.p[0], 0x243F6A88u},  {"P[1]", initial.p[1], 0x85A308D3u},
        {"P[17]", initial.p[17], 0x8979FB1Bu}, {"S1[0]", initial.s[0][0], 0xD1310BA6u},
        {"S1[255]", initial.s[0][255], 0x6E85076Au}, {"S4[255]", initial.s[3][255], 0x3AC372E6u},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(c.expected, c.actual);
    }
}

// Each vector is checked three ways: the byte ECB call, the little-endian byte form on swapped
// halves, and the word form. The test also checks the options string.
TEST(Blowfish, MatchesPublishedVectors) {
    struct Case {
        std::string key;  // hexadecimal, or text when `textKey`
        bool textKey;
        const char* plain;
        const char* cipher;
    };
    const Case kCases[] = {
        {"0000000000000000", false, "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", false, "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", false, "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", false, "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", false, "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", false, "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"abcdefghijklmnopqrstuvwxyz", true, "424C4F5746495348", "324ED0FEF413A203"},  // "BLOWFISH"
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        // A text key is used as its 26 ASCII bytes, while a hex key decodes to 8 bytes.
        const Bytes key = c.textKey ? Bytes(c.key.begin(), c.key.end()) : FromHex(c.key);
        BlowfishSchedule schedule;
        BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
        const Bytes plain = FromHex(c.plain);
        const Bytes cipher = FromHex(c.cipher);

        unsigned char out[8];
        // The last argument selects the direction: 1 encrypts and 0 decrypts. The decrypt call
        // below works in place.
        BF_CRYPT_API_ecb_encrypt(plain.data(), out, &schedule, 1);
        EXPECT_EQ(ToHex(cipher), ToHex(out, 8));
        BF_CRYPT_API_ecb_encrypt(out, out, &schedule, 0);
        EXPECT_EQ(ToHex(plain), ToHex(out, 8));

        // The framework's form: the same cipher on byte-reversed halves.
        const Bytes lePlain = SwapHalves(plain);
        BF_ecb_le_encrypt(lePlain.data(), out, &schedule, 1);
        EXPECT_EQ(ToHex(SwapHalves(cipher)), ToHex(out, 8));
        BF_ecb_le_encrypt(out, out, &schedule, 0);
        EXPECT_EQ(ToHex(lePlain), ToHex(out, 8));

        // The word form works on the halves as numbers.
        const uint32_t left = uint32_t(plain[0]) << 24 | uint32_t(plain[1]) << 16 | uint32_t(plain[2]) << 8 | plain[3];
        const uint32_t right = uint32_t(plain[4]) << 24 | uint32_t(plain[5]) << 16 | uint32_t(plain[6]) << 8 | plain[7];
        uint32_t words[2] = {left, right};
        BF_encrypt(words, &schedule);
        unsigned char wordBytes[8];
        for (int i = 0; i < 4; ++i) {
            // For i = 0 the shift is 24, which takes the top byte; for i = 3 it is 0, which takes
            // the low byte.
            wordBytes[i] = static_cast<unsigned char>(words[0] >> (24 - 8 * i));
            wordBytes[4 + i] = static_cast<unsigned char>(words[1] >> (24 - 8 * i));
        }
        EXPECT_EQ(ToHex(cipher), ToHex(wordBytes, 8));
        BF_decrypt(words, &schedule);
        // BF_decrypt must restore both words exactly.
        EXPECT_EQ(left, words[0]);
        EXPECT_EQ(right, words[1]);
    }
    EXPECT_STREQ("blowfish(ptr2)", BF_CRYPT_API_options());
}

// Builds the schedule from a 100-byte key and shows that only the first 72 bytes change the
// result.
TEST(Blowfish, KeyBytesBeyondSeventyTwoAreIgnored) {
    std::mt19937 rng(72);
    const Bytes key = RandomBytes(rng, 100);
    Bytes other = key;
    // Byte 80 is flipped, so the two keys differ only beyond the 72 bytes that are used.
    other[80] ^= 0xFF;  // differs only past byte 72
    BlowfishSchedule a;
    BlowfishSchedule b;
    BF_set_key(&a, 100, key.data());
    BF_set_key(&b, 100, other.data());
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
    // Truncating the key to 72 bytes gives the same schedule as the full 100-byte key.
    BF_set_key(&b, 72, key.data());
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
    // Index 71 is the last byte that is used, so flipping it must change the schedule.
    other[71] ^= 0xFF;  // ... but byte 71 counts
    BF_set_key(&b, 100, other.data());
    EXPECT_NE(0, memcmp(&a, &b, sizeof a));
}

TEST(Blowfish, CbcChainsBigEndianBlocksAndCarriesTheVector) {
    std::mt19937 rng(4);
    const Bytes key = RandomBytes(rng, 56);
    BlowfishSchedule schedule;
    BF_set_key(&schedule, 56, key.data());
    const Bytes iv = RandomBytes(rng, 8);
    const Bytes plain = RandomBytes(rng, 40);

    // Reference: CBC built from the single-block function.
    Bytes expected(40);
    Bytes chain = iv;
    // The reference chain XORs each plaintext block with the previous ciphertext block, starting
    // from the IV. The last ciphertext block is what the vector must hold afterwards.
    for (size_t pos = 0; pos < 40; pos += 8) {
        unsigned char block[8];
        for (int i = 0; i < 8; ++i) {
            block[i] = plain[pos + i] ^ chain[i];
        }
        BF_CRYPT_API_ecb_encrypt(block, expected.data() + pos, &schedule, 1);
        chain.assign(expected.begin() + pos, expected.begin() + pos + 8);
    }

    // In two calls, so the vector must carry the chain across them.
    Bytes out(40);
    Bytes vector = iv;
    // The split is 16 + 24 bytes, both multiples of 8, so the second call continues only from the
    // vector the first call left behind.
    BF_cbc_encrypt(plain.data(), out.data(), 16, &schedule, vector.data(), 1);
    BF_cbc_encrypt(plain.data() + 16, out.data() + 16, 24, &schedule, vector.data(), 1);
    EXPECT_EQ(ToHex(expected), ToHex(out));
    EXPECT_EQ(ToHex(chain), ToHex(vector));

    vector = iv;
    // Decryption starts from a fresh copy of the IV, because the encrypt calls above overwrote
    // `vector`.
    BF_cbc_encrypt(out.data(), out.data(), 40, &schedule, vector.data(), 0);  // in place
    EXPECT_EQ(ToHex(plain), ToHex(out));
}

TEST(Blowfish, RandomKeysMatchOpenSsl) {
    // OpenSSL 3 provides Blowfish only through its legacy provider, so without that provider the
    // test skips.
    if (!LegacyProviderAvailable()) {
        GTEST_SKIP() << "OpenSSL legacy provider not available; Blowfish cross-check left out";
    }
    std::mt19937 rng(1993);
    // A fixed seed gives 100 random 56-byte keys and blocks, the same ones on each run.
    for (int i = 0; i < 100; ++i) {
        const Bytes key = RandomBytes(rng, 56);
        const Bytes plain = RandomBytes(rng, 8);
        const Bytes expected = OpenSslEcb("BF-ECB", key, plain, true);
        ASSERT_EQ(8u, expected.size()) << "OpenSSL BF-ECB failed";
        BlowfishSchedule schedule;
        BF_set_key(&schedule, 56, key.data());
        unsigned char out[8];
        BF_CRYPT_API_ecb_encrypt(plain.data(), out, &schedule, 1);
        ASSERT_EQ(ToHex(expected), ToHex(out, 8));
        // The little-endian form must give OpenSSL's ciphertext with each half byte-reversed.
        const Bytes lePlain = SwapHalves(plain);
        BF_ecb_le_encrypt(lePlain.data(), out, &schedule, 1);
        ASSERT_EQ(ToHex(SwapHalves(expected)), ToHex(out, 8));
    }
}
