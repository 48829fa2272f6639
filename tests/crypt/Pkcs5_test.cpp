// HMAC and PBKDF2 over SHA-1, RIPEMD-160 and Whirlpool: published vectors
// (RFC 2202, RFC 2286, RFC 6070) and OpenSSL as an oracle for the rest.

#include "crypt/common/Pkcs5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <iostream>
#include <memory>
#include <string>

#include "ModesTestHelpers.h"

namespace {

using modestest::Bytes;
using modestest::Hex;
using modestest::ToHex;

// C reinterprets a byte vector's storage as the char pointer the library takes, with no copy, so
// the vector must outlive the call.
const char* C(const Bytes& b) {
    return reinterpret_cast<const char*>(b.data());
}

// N narrows the size to int for the library's length parameters; the buffers here are at most 192
// bytes, well inside int range.
int N(const Bytes& b) {
    return static_cast<int>(b.size());
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// One HMAC vector shared by all three digests: SHA-1 and RIPEMD-160 results are stored as hex,
// while Whirlpool has no stored value and is checked against OpenSSL instead.
struct HmacCase {
    const char* name;
    Bytes key;
    Bytes message;
    const char* sha1;       // RFC 2202
    const char* ripemd160;  // RFC 2286
};

// key25 holds the bytes 1 through 25, the key of case 4; cases 6 and 7 use an 80-byte key, longer
// than the 64-byte block of SHA-1 and RIPEMD-160.
std::vector<HmacCase> HmacCases() {
    Bytes key25;
    for (int i = 1; i <= 25; ++i) {
        key25.push_back(static_cast<uint8_t>(i));
    }
    return {
        {"case 1", Bytes(20, 0x0b), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00",
         "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        {"case 2: short key", Text("Jefe"), Text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "dda6c0213a485a9e24f4742064a7f033b43c4069"},
        {"case 3", Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
         "b0b105360de759960ab4f35298e116e295d8e7c1"},
        {"case 4", key25, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da",
         "d5ca862f4d21d5e610e18b4cf1beb97a4365ecf4"},
        {"case 5", Bytes(20, 0x0c), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
         "7619693978f91d90539ae786500ff3d8e0518e39"},
        {"case 6: key longer than a block is hashed", Bytes(80, 0xaa),
         Text("Test Using Larger Than Block-Size Key - Hash Key First"), "aa4ae5e15272d00e95705637ce8a3b55ed402112",
         "6466ca07ac5eac29e1bd523e5ada7605b791fd8b"},
        {"case 7: long key and long message", Bytes(80, 0xaa),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", "69ea60798d71616cce5fd0871e23754cd75d5a0a"},
    };
}

TEST(Hmac, MatchesTheRfcVectorsForSha1AndRipemd160) {
    for (const HmacCase& c : HmacCases()) {
        SCOPED_TRACE(c.name);
        // One 20-byte buffer serves both digests; hmac_ripemd160 takes no output length and fills
        // all 20 bytes.
        Bytes out(20);
        hmac_sha1(C(c.key), N(c.key), C(c.message), N(c.message), reinterpret_cast<char*>(out.data()), 20);
        EXPECT_EQ(c.sha1, ToHex(out));
        hmac_ripemd160(C(c.key), N(c.key), C(c.message), N(c.message), reinterpret_cast<char*>(out.data()));
        EXPECT_EQ(c.ripemd160, ToHex(out));
    }
    // A shorter output is the digest's prefix and writes nothing beyond it.
    Bytes cut(20, 0xEE);
    const Bytes key = Text("Jefe");
    const Bytes message = Text("what do ya want for nothing?");
    // With a length of 12, only bytes 0 to 11 change and the 0xEE filler stays behind them, so the
    // expected hex is case 2's first 24 digits followed by 16 'e' digits.
    hmac_sha1(C(key), N(key), C(message), N(message), reinterpret_cast<char*>(cut.data()), 12);
    EXPECT_EQ("effcdf6ae5eb2fa2d27416d5eeeeeeeeeeeeeeee", ToHex(cut));
}

// Whirlpool lives in OpenSSL's legacy provider; without it the oracle is
// skipped.
const EVP_MD* WhirlpoolOracle() {
    // The lambda runs only on the first call and its result is cached, a null one included, so
    // every later caller skips as well. Loading a provider explicitly stops OpenSSL from loading
    // the default one by itself, so it is loaded here too.
    static const EVP_MD* md = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return static_cast<const EVP_MD*>(EVP_MD_fetch(nullptr, "WHIRLPOOL", nullptr));
    }();
    return md;
}

TEST(Hmac, WhirlpoolAgreesWithOpenSsl) {
    const EVP_MD* md = WhirlpoolOracle();
    if (md == nullptr) {
        GTEST_SKIP() << "OpenSSL has no Whirlpool (legacy provider missing)";
    }
    for (const HmacCase& c : HmacCases()) {
        SCOPED_TRACE(c.name);
        // A Whirlpool digest is 64 bytes; HMAC reports its length in expectedLength, which is not
        // compared.
        Bytes expected(64);
        unsigned expectedLength = 0;
        ASSERT_NE(nullptr, HMAC(md, c.key.data(), N(c.key), c.message.data(), c.message.size(), expected.data(),
                                &expectedLength));
        Bytes out(64);
        hmac_whirlpool(C(c.key), N(c.key), C(c.message), N(c.message), reinterpret_cast<char*>(out.data()), 64);
        EXPECT_EQ(ToHex(expected), ToHex(out));
    }
}

TEST(Pbkdf2, Sha1MatchesRfc6070) {
    struct Case {
        std::string password;
        std::string salt;
        int iterations;
        const char* key;
    };
    // Case 4 asks for 25 bytes, one full 20-byte block plus 5 bytes of the second. Case 5 builds
    // strings with explicit lengths so that the embedded NUL bytes are kept and passed via size().
    const Case kCases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        // 25 bytes: a second block cut short.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.iterations) + " iterations, " + c.key);
        // The output length follows the expected hex: 40 digits give 20 bytes, 50 give 25.
        Bytes out(Hex(c.key).size());
        derive_key_sha1(c.password.data(), static_cast<int>(c.password.size()), c.salt.data(),
                        static_cast<int>(c.salt.size()), c.iterations, reinterpret_cast<char*>(out.data()), N(out));
        EXPECT_EQ(c.key, ToHex(out));
    }
    // One block alone, by its index: block 2 is bytes 20.. of the long output.
    Bytes u(20);
    const std::string password = "passwordPASSWORDpassword";
    const std::string salt = "saltSALTsaltSALTsaltSALTsaltSALTsalt";
    // The last argument is the 1-based block index, so block 2 covers bytes 20 to 39 of the
    // derived stream; only its first 5 bytes, the 10 digits the vector reaches, are compared.
    derive_u_sha1(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                  4096, reinterpret_cast<char*>(u.data()), 2);
    EXPECT_EQ("4cf2f07038", ToHex(u).substr(0, 10));
}

TEST(Pbkdf2, RipemdAndWhirlpoolAgreeWithOpenSslOverTheHeaderKeyLength) {
    OSSL_PROVIDER_load(nullptr, "default");
    struct Case {
        const char* name;
        const EVP_MD* md;
        void (*derive)(const char*, int, const char*, int, int, char*, int);
        int hashId;
    };
    // The unique_ptr frees the fetched RIPEMD-160 digest when the test ends; EVP_sha1 and the
    // cached Whirlpool digest are not owned here. A null fetch makes that case skip.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> ripemdOwner(EVP_MD_fetch(nullptr, "RIPEMD160", nullptr),
                                                                EVP_MD_free);
    const EVP_MD* ripemd = ripemdOwner.get();
    // hashId is the library's id for each digest, which picks both the derive function and the
    // iteration count checked in the last test.
    const Case kCases[] = {
        {"SHA-1", EVP_sha1(), derive_key_sha1, 2},
        {"RIPEMD-160", ripemd, derive_key_ripemd160, 1},
        {"Whirlpool", WhirlpoolOracle(), derive_key_whirlpool, 3},
    };
    // A fixed seed makes the 64-byte salt the same on every run.
    std::mt19937 rng(3);
    const Bytes salt = modestest::Random(rng, 64);
    const Bytes password = Text("a password of some length");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.md == nullptr) {
            std::cout << "OpenSSL lacks " << c.name << "; its cross-check is skipped\n";
            continue;
        }
        // The count comes from the library's own table, so both implementations run at the count
        // DeriveKeyForHash uses.
        const int iterations = get_pkcs5_iteration_count(c.hashId);
        // 192 bytes is GetMaxPkcs5OutSize. With 20-byte digests that is nine full blocks plus 12
        // bytes of a tenth (180 + 12), and with Whirlpool three full 64-byte blocks.
        Bytes expected(192);
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(C(password), N(password), salt.data(), N(salt), iterations, c.md,
                                       N(expected), expected.data()));
        Bytes out(192);
        c.derive(C(password), N(password), C(salt), N(salt), iterations, reinterpret_cast<char*>(out.data()), 192);
        EXPECT_EQ(ToHex(expected), ToHex(out));
        Bytes viaId(192);
        // DeriveKeyForHash chooses the function and iteration count from the id alone, so its
        // output must equal the direct call's.
        ASSERT_TRUE(DeriveKeyForHash(c.hashId, C(password), N(password), C(salt), N(salt),
                                     reinterpret_cast<char*>(viaId.data()), 192));
        EXPECT_EQ(out, viaId);
    }
}

TEST(Pbkdf2, IterationCountsAndOutputSizeOfTheTables) {
    struct Case {
        int hashId;
        int iterations;
    };
    // Ids 0, 4 and -1 lie outside the table and give 0 iterations.
    const Case kCases[] = {{0, 0}, {1, 2000}, {2, 2000}, {3, 1000}, {4, 0}, {-1, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hashId);
        EXPECT_EQ(c.iterations, get_pkcs5_iteration_count(c.hashId));
    }
    EXPECT_EQ(192, GetMaxPkcs5OutSize());
    char out[4] = {1, 2, 3, 4};
    // An unknown id returns false and leaves the output buffer as it was, which the preset 1 in
    // out[0] shows.
    EXPECT_FALSE(DeriveKeyForHash(4, "pw", 2, "salt", 4, out, 4));
    EXPECT_EQ(1, out[0]);  // untouched
}

}  // namespace
