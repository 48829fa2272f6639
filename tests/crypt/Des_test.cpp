// DES and Triple DES against FIPS 46-3 / SP 800-67 vectors, the weak-key
// list, and OpenSSL for random keys and blocks.

#include "crypt/crypto/Des.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/PrimitiveTestHelpers.h"

using namespace crypttest;

namespace {

// Builds a key schedule from the 8 bytes at `offset`. The result of des_set_key (-2 for a weak
// key, as the weak-key test shows) is dropped because the schedule is filled either way.
DesSchedule Schedule(const Bytes& key, size_t offset = 0) {
    DesSchedule s;
    (void)des_set_key(key.data() + offset, &s);
    return s;
}

// Runs one 8-byte block through single DES using the word interface and returns the result as hex.
// `encrypt` is 1 to encrypt and 0 to decrypt.
std::string EcbSingle(const Bytes& key, const Bytes& block, int encrypt) {
    const DesSchedule s = Schedule(key);
    uint32_t data[2];
    // The word form reads each half little-endian.
    data[0] = uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
    // Bytes 4..7 form the second word the same way, so a block starting 01 02 03 04 gives data[0]
    // = 0x04030201.
    data[1] = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 | uint32_t(block[7]) << 24;
    des_encrypt(data, &s, encrypt);
    // Unpacks in the same little-endian order, so without the cipher call the block would come
    // back unchanged.
    unsigned char out[8];
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(data[0] >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(data[1] >> (8 * i));
    }
    return ToHex(out, 8);
}

}  // namespace

// Each published vector is checked in both directions with the same key.
TEST(Des, MatchesPublishedVectors) {
    struct Case {
        const char* source;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case kCases[] = {
        {"worked example", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"FIPS 81 ECB", "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"variable plaintext #1", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"variable key #1", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.source);
        const Bytes key = FromHex(c.key);
        // The expected side goes through FromHex and ToHex so the uppercase literal is compared in
        // ToHex's own letter case.
        EXPECT_EQ(ToHex(FromHex(c.cipher)), EcbSingle(key, FromHex(c.plain), 1));
        EXPECT_EQ(ToHex(FromHex(c.plain)), EcbSingle(key, FromHex(c.cipher), 0));
    }
}

// Three independent 8-byte keys are scheduled in order K1, K2, K3 from offsets 0, 8 and 16.
TEST(Des, TripleDesMatchesSp80067Example) {
    const Bytes keys = FromHex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
    const std::string text = "The qufck brown fox jump";
    const char* kCipher = "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900";
    const DesSchedule k1 = Schedule(keys, 0);
    const DesSchedule k2 = Schedule(keys, 8);
    const DesSchedule k3 = Schedule(keys, 16);
    Bytes out(24);
    // The 24-byte text is three blocks, each enciphered on its own in ECB, so the output follows
    // the published ciphertext block for block.
    for (size_t pos = 0; pos < 24; pos += 8) {
        des_ecb3_encrypt(reinterpret_cast<const unsigned char*>(text.data()) + pos, out.data() + pos, &k1, &k2, &k3,
                         1);
    }
    EXPECT_EQ(ToHex(FromHex(kCipher)), ToHex(out));
    for (size_t pos = 0; pos < 24; pos += 8) {
        // Input and output are the same buffer, so this also checks that decryption may overwrite
        // its own input.
        des_ecb3_encrypt(out.data() + pos, out.data() + pos, &k1, &k2, &k3, 0);  // in place
    }
    EXPECT_EQ(text, std::string(out.begin(), out.end()));
}

// A weak or semi-weak key makes both setup calls return -2 and des_is_weak_key return 1. Ordinary
// keys give 0, including keys that differ from a weak key only above the parity bit.
TEST(Des, WeakKeysAreReportedAndStillKeyed) {
    struct Case {
        const char* key;
        int result;
    };
    const Case kCases[] = {
        // Weak keys, with and without their parity bits.
        {"0101010101010101", -2},
        {"0001010101010101", -2},  // parity bit differs
        {"0000000000000000", -2},
        {"FEFEFEFEFEFEFEFE", -2},
        {"FFFFFFFFFFFFFFFF", -2},
        {"1F1F1F1F0E0E0E0E", -2},
        {"E0E0E0E0F1F1F1F1", -2},
        // The two further values.
        {"1F1F1F1F1F1F1F1F", -2},
        {"E0E0E0E0E0E0E0E0", -2},
        {"1E1E1E1E1E1E1E1E", -2},
        {"1F1F1F1F0E0E0E0F", -2},  // a weak key with one parity bit changed
        // All twelve semi-weak keys.
        {"01FE01FE01FE01FE", -2},
        {"FE01FE01FE01FE01", -2},
        {"1FE01FE00EF10EF1", -2},
        {"E01FE01FF10EF10E", -2},
        {"01E001E001F101F1", -2},
        {"E001E001F101F101", -2},
        {"1FFE1FFE0EFE0EFE", -2},
        {"FE1FFE1FFE0EFE0E", -2},
        {"011F011F010E010E", -2},
        {"1F011F010E010E01", -2},
        {"E0FEE0FEF1FEF1FE", -2},
        {"FEE0FEE0FEF1FEF1", -2},
        // Ordinary keys, including near misses.
        {"0123456789ABCDEF", 0},
        {"0101010101010103", 0},
        {"133457799BBCDFF1", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const Bytes key = FromHex(c.key);
        const int expected = c.result;
        DesSchedule s;
        // The schedule is filled with 0xAB first, so the later comparison against a poisoned copy
        // shows the call really wrote it, even when it reported -2.
        std::memset(&s, 0xAB, sizeof s);
        EXPECT_EQ(expected, des_set_key(key.data(), &s));
        // des_key_sched runs on the schedule des_set_key has just filled and must report the same
        // code.
        EXPECT_EQ(expected, des_key_sched(key.data(), &s));
        EXPECT_EQ(expected == -2 ? 1 : 0, des_is_weak_key(key.data()));
        // The schedule is built either way: encrypting matches a fresh key setup.
        DesSchedule fresh;
        (void)des_set_key(key.data(), &fresh);
        // Matching a schedule built from scratch shows that a weak-key result neither stops nor
        // alters the key setup.
        EXPECT_EQ(0, memcmp(&s, &fresh, sizeof s));
        DesSchedule poisoned;
        std::memset(&poisoned, 0xAB, sizeof poisoned);
        EXPECT_NE(0, memcmp(&s, &poisoned, sizeof s));
    }
}

// Each byte's lowest bit is set or cleared so the byte holds an odd number of 1 bits, and the
// upper seven bits never change. Example: 0x12 = 00010010 has two 1 bits and becomes 0x13; 0xFF
// has eight and becomes 0xFE; 0x00 becomes 0x01.
TEST(Des, OddParityFixesOnlyTheLowBit) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case kCases[] = {
        {"0000000000000000", "0101010101010101"},
        {"FFFFFFFFFFFFFFFF", "FEFEFEFEFEFEFEFE"},
        {"133457799BBCDFF1", "133457799BBCDFF1"},  // already odd
        {"123456789ABCDEF0", "133457799BBCDFF1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        Bytes key = FromHex(c.in);
        des_set_odd_parity(key.data());
        EXPECT_EQ(ToHex(FromHex(c.out)), ToHex(key));
    }
}

// With the same schedule three times, the encrypt-decrypt-encrypt passes cancel down to one
// single-DES encryption. Twenty random key and block pairs check this.
TEST(Des, TripleDesWithOneKeyThreeTimesIsSingleDes) {
    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i) {
        const Bytes key = RandomBytes(rng, 8);
        const Bytes plain = RandomBytes(rng, 8);
        const DesSchedule s = Schedule(key);
        unsigned char out[8];
        des_ecb3_encrypt(plain.data(), out, &s, &s, &s, 1);
        ASSERT_EQ(EcbSingle(key, plain, 1), ToHex(out, 8));
    }
}

// A reference chain is built by hand from ECB calls. The library's CBC functions must match it
// when the 32 bytes are given as 8 and then 24, which only works if `vector` carries the chain
// from one call to the next.
TEST(Des, CbcFormsChainAndCarryTheVector) {
    std::mt19937 rng(67);
    const Bytes keys = RandomBytes(rng, 24);
    const Bytes iv = RandomBytes(rng, 8);
    const Bytes plain = RandomBytes(rng, 32);
    const DesSchedule k1 = Schedule(keys, 0);
    const DesSchedule k2 = Schedule(keys, 8);
    const DesSchedule k3 = Schedule(keys, 16);

    struct Form {
        const char* name;
        bool triple;
    };
    for (const Form& f : {Form{"single", false}, Form{"triple", true}}) {
        SCOPED_TRACE(f.name);
        Bytes expected(32);
        Bytes chain = iv;
        // Standard CBC: XOR the plaintext with the previous ciphertext (the IV at first), encrypt,
        // and keep the result as the next chain value.
        for (size_t pos = 0; pos < 32; pos += 8) {
            unsigned char block[8];
            for (int i = 0; i < 8; ++i) {
                block[i] = plain[pos + i] ^ chain[i];
            }
            if (f.triple) {
                des_ecb3_encrypt(block, expected.data() + pos, &k1, &k2, &k3, 1);
            } else {
                // Single DES is formed from the triple function with k1 three times, shown equal
                // in the previous test.
                des_ecb3_encrypt(block, expected.data() + pos, &k1, &k1, &k1, 1);
            }
            chain.assign(expected.begin() + pos, expected.begin() + pos + 8);
        }
        Bytes out(32);
        Bytes vector = iv;
        auto run = [&](const unsigned char* in, unsigned char* o, long n, int enc) {
            if (f.triple) {
                des_ede3_cbc_encrypt(in, o, n, &k1, &k2, &k3, vector.data(), enc);
            } else {
                des_ncbc_encrypt(in, o, n, &k1, vector.data(), enc);
            }
        };
        run(plain.data(), out.data(), 8, 1);
        run(plain.data() + 8, out.data() + 8, 24, 1);
        EXPECT_EQ(ToHex(expected), ToHex(out));
        // After encryption `vector` must hold the last ciphertext block, the value a further call
        // would chain from.
        EXPECT_EQ(ToHex(chain), ToHex(vector));
        // Reset before decrypting, since the encryption calls left the vector at the last
        // ciphertext block.
        vector = iv;
        run(out.data(), out.data(), 32, 0);
        EXPECT_EQ(ToHex(plain), ToHex(out));
    }
}

TEST(Des, RandomKeysMatchOpenSsl) {
    std::mt19937 rng(46);
    // Single DES through OpenSSL needs its legacy provider. Without it, only Triple DES is checked
    // against OpenSSL.
    const bool legacy = LegacyProviderAvailable();
    if (!legacy) {
        std::cout << "[  SKIPPED ] OpenSSL legacy provider not available; single DES cross-check left out\n";
    }
    for (int i = 0; i < 300; ++i) {
        const Bytes keys = RandomBytes(rng, 24);
        const Bytes plain = RandomBytes(rng, 8);
        // OpenSSL takes the 24 bytes as one key; the library takes them as three 8-byte keys in
        // the same order.
        const Bytes tripleExpected = OpenSslEcb("DES-EDE3-ECB", keys, plain, true);
        // Any size other than 8 means the OpenSSL call failed, and the assertion stops the run
        // before an invalid comparison.
        ASSERT_EQ(8u, tripleExpected.size()) << "OpenSSL DES-EDE3-ECB failed";
        const DesSchedule k1 = Schedule(keys, 0);
        const DesSchedule k2 = Schedule(keys, 8);
        const DesSchedule k3 = Schedule(keys, 16);
        unsigned char out[8];
        des_ecb3_encrypt(plain.data(), out, &k1, &k2, &k3, 1);
        ASSERT_EQ(ToHex(tripleExpected), ToHex(out, 8));
        if (legacy) {
            // The single-DES check uses only the first 8 key bytes.
            const Bytes key(keys.begin(), keys.begin() + 8);
            const Bytes singleExpected = OpenSslEcb("DES-ECB", key, plain, true);
            ASSERT_EQ(8u, singleExpected.size()) << "OpenSSL DES-ECB failed";
            ASSERT_EQ(ToHex(singleExpected), EcbSingle(key, plain, 1));
        }
    }
}
