// The password path: creating and opening 512-byte headers, the refusals
// (wrong password, damage, too new a reader version), the weak-key test and
// the random pool.

#include "crypt/common/CryptHeader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CryptApi.h"
#include "crypt/common/Pkcs5.h"
#include "crypt/common/RandomPool.h"
#include "crypt/crypto/Crc.h"
#include "ModesTestHelpers.h"

namespace {

using modestest::Bytes;
using modestest::ContextPtr;

// Holds one use of the random pool for the test's duration.
class PoolUse {
public:
    // Records whether CryptApiRandInit returned 0. The destructor releases only a use that was
    // taken, so a failed init is never followed by CryptApiRandFree.
    PoolUse() : m_ok(CryptApiRandInit() == 0) {}
    ~PoolUse() {
        if (m_ok) {
            CryptApiRandFree();
        }
    }
    // A copy would release the same use twice, so copying is deleted.
    PoolUse(const PoolUse&) = delete;
    PoolUse& operator=(const PoolUse&) = delete;
    bool Ok() const { return m_ok; }

private:
    bool m_ok;
};

struct Created {
    int result = -1;
    Bytes header = Bytes(512, 0);
    ContextPtr context;
};

// Creation passes a hash GUID and a password through CryptApiOpen. The starting header is copied
// into out.header first, so the caller's buffer is never written; a nonzero salt already in it is
// kept, as a later test checks.
Created Create(const CryptGuid& algorithm, const CryptGuid& hash, int mode, const std::string& password,
               Bytes header = Bytes(512, 0)) {
    Created out;
    out.header = header;
    // CryptApiOpen takes non-const pointers, so the GUIDs and mode are passed as local copies.
    CryptGuid a = algorithm;
    CryptGuid h = hash;
    int m = mode;
    CRYPTO_INFO_t* context = nullptr;
    out.result = CryptApiOpen(&a, &h, &m, password.data(), static_cast<int>(password.size()), out.header.data(),
                              &context);
    // The context, null on failure, is owned by ContextPtr from here on and closed with the
    // result.
    out.context.reset(context);
    return out;
}

struct Opened {
    int result = -1;
    CryptGuid algorithm = {};
    CryptGuid hash = {};
    int mode = -1;
    Bytes header;
    ContextPtr context;
};

// Passes zeroed GUIDs and mode 0 as outputs. On success CryptApiOpen fills them with what the
// header holds and overwrites out.header with the decrypted header.
Opened Open(const Bytes& header, const std::string& password) {
    Opened out;
    out.header = header;
    out.mode = 0;
    CRYPTO_INFO_t* context = nullptr;
    out.result = CryptApiOpen(&out.algorithm, &out.hash, &out.mode, password.data(),
                              static_cast<int>(password.size()), out.header.data(), &context);
    out.context.reset(context);
    return out;
}

// The data a context encrypts, to compare two contexts' keys.
Bytes Sample(CRYPTO_INFO_t* context) {
    Bytes data(512, 0x5C);
    CryptApiEncryptBuffer(data.data(), 512, 512, 1, kCryptFlagUnits | kCryptFlagSectorIv, context);
    return data;
}

TEST(CryptHeader, CreatedHeadersOpenWithTheirAlgorithmHashAndMode) {
    PoolUse pool;
    ASSERT_TRUE(pool.Ok());
    struct Case {
        const char* name;
        const CryptGuid* algorithm;
        const CryptGuid* hash;
        int mode;
        std::string password;
    };
    const Case kCases[] = {
        {"AES-128 CBC, RIPEMD-160", &GUID_ENCRYPTION_AES128, &GUID_HASH_RIPEMD160, kModeCbc, "secret"},
        {"Twofish-AES LRW, SHA-1 (after the RIPEMD-160 candidates fail)", &GUID_ENCRYPTION_TWOFISH_AES,
         &GUID_HASH_SHA1, kModeLrw, "another secret"},
        {"Blowfish LRW (8-byte blocks), Whirlpool", &GUID_ENCRYPTION_BLOWFISH, &GUID_HASH_WHIRLPOOL, kModeLrw, "x"},
        {"Serpent-Blowfish-AES inner CBC, SHA-1", &GUID_ENCRYPTION_SERPENT_BLOWFISH_AES, &GUID_HASH_SHA1,
         kModeInnerCbc, std::string(64, 'p')},
        {"AES-256 XTS, RIPEMD-160", &GUID_ENCRYPTION_AES256, &GUID_HASH_RIPEMD160, kModeXts, "xts"},
        {"Serpent-Twofish-AES XTS (largest XTS key), Whirlpool", &GUID_ENCRYPTION_SERPENT_TWOFISH_AES,
         &GUID_HASH_WHIRLPOOL, kModeXts, "cascade"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Created created = Create(*c.algorithm, *c.hash, c.mode, c.password);
        ASSERT_EQ(kCryptOk, created.result);
        ASSERT_TRUE(created.context);
        // The first 64 bytes are the salt, which stays unencrypted.
        EXPECT_NE(Bytes(64, 0), Bytes(created.header.begin(), created.header.begin() + 64));  // a random salt

        Opened opened = Open(created.header, c.password);
        ASSERT_EQ(kCryptOk, opened.result);
        ASSERT_TRUE(opened.context);
        EXPECT_TRUE(GuidEquals(*c.algorithm, opened.algorithm));
        EXPECT_TRUE(GuidEquals(*c.hash, opened.hash));
        EXPECT_EQ(c.mode, opened.mode);
        // Both contexts carry the same master key.
        EXPECT_EQ(Sample(created.context.get()), Sample(opened.context.get()));
        // The caller receives the decrypted header.
        EXPECT_EQ("EURT", std::string(opened.header.begin() + 68, opened.header.begin() + 72));
        // Bytes 74 and 75 form a big-endian reader version, 0x0100 = 256 here, and byte 72 must be
        // 1.
        EXPECT_EQ(1, opened.header[72]);
        EXPECT_EQ(0, opened.header[74]);
        EXPECT_EQ(1, opened.header[75]);
        // The CRC-32 of the 256 bytes from offset 80 is stored little-endian at offsets 64 to 67,
        // just after the salt.
        EXPECT_EQ(cryptcrc32(&opened.header[80], 256),
                  uint32_t(opened.header[64]) | uint32_t(opened.header[65]) << 8 |
                      uint32_t(opened.header[66]) << 16 | uint32_t(opened.header[67]) << 24);
    }
}

TEST(CryptHeader, RefusesWrongPasswordsDamageAndNewerFormats) {
    PoolUse pool;
    ASSERT_TRUE(pool.Ok());
    Created created = Create(GUID_ENCRYPTION_AES256, GUID_HASH_SHA1, kModeCbc, "right");
    ASSERT_EQ(kCryptOk, created.result);

    // A caller's nonzero salt is kept, and the header still opens.
    Bytes preset(512, 0);
    // Setting only the first and last salt bytes makes the salt nonzero, so creation keeps it as
    // given.
    preset[0] = 0x01;
    preset[63] = 0xFE;
    Created withSalt = Create(GUID_ENCRYPTION_AES256, GUID_HASH_SHA1, kModeCbc, "right", preset);
    ASSERT_EQ(kCryptOk, withSalt.result);
    EXPECT_EQ(Bytes(preset.begin(), preset.begin() + 64), Bytes(withSalt.header.begin(), withSalt.header.begin() + 64));
    EXPECT_EQ(kCryptOk, Open(withSalt.header, "right").result);

    Bytes damagedKeyArea = created.header;
    // Byte 200 lies in the encrypted span the CRC covers, so one flipped bit breaks the check
    // after decryption.
    damagedKeyArea[200] ^= 0x01;
    Bytes damagedSalt = created.header;
    // A changed salt changes the derived header key, so the whole header decrypts to different
    // bytes.
    damagedSalt[3] ^= 0x80;

    struct Case {
        const char* name;
        Bytes header;
        std::string password;
        int expected;
    };
    const Case kCases[] = {
        {"wrong password", created.header, "wrong", kCryptNoValidHeader},
        {"damaged key area", damagedKeyArea, "right", kCryptNoValidHeader},
        {"damaged salt", damagedSalt, "right", kCryptNoValidHeader},
        {"all zero", Bytes(512, 0), "right", kCryptNoValidHeader},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Opened opened = Open(c.header, c.password);
        EXPECT_EQ(c.expected, opened.result);
        EXPECT_FALSE(opened.context);
        // On failure the caller's header copy must be left exactly as it was passed in.
        EXPECT_EQ(c.header, opened.header);  // untouched on failure
    }
}

// A header whose reader version is too new is built by encrypting the
// edited plain header under the header key, the way creation does.
TEST(CryptHeader, ReaderVersionAbove256GivesResult4) {
    PoolUse pool;
    ASSERT_TRUE(pool.Ok());
    Created created = Create(GUID_ENCRYPTION_AES128, GUID_HASH_WHIRLPOOL, kModeCbc, "pw");
    ASSERT_EQ(kCryptOk, created.result);
    Opened plain = Open(created.header, "pw");
    ASSERT_EQ(kCryptOk, plain.result);

    // Header key = PBKDF2-Whirlpool(password, salt), 1000 iterations.
    Bytes headerKey(256, 0);
    // The password is the 2 bytes of "pw" and the salt is the header's first 64 bytes. 192 bytes
    // of key are derived into a 256-byte buffer.
    ASSERT_TRUE(DeriveKeyForHash(kHashWhirlpool, "pw", 2, reinterpret_cast<const char*>(plain.header.data()), 64,
                                 reinterpret_cast<char*>(headerKey.data()), 192));
    CRYPTO_INFO_t* raw = nullptr;
    // Algorithm 3 is AES-128, the algorithm the header was created with.
    ASSERT_EQ(kCryptOk, CryptKeyContext(3, kModeCbc, headerKey.data(), &raw));
    ContextPtr headerContext(raw);
    Bytes newer = plain.header;
    newer[74] = 1;  // 257
    // Only the 448 bytes after the salt are encrypted. The CRC covers bytes 80 to 335 and so
    // excludes byte 74, which means the stored CRC still matches and only the version check can
    // refuse the header.
    CryptApiEncryptBuffer(newer.data() + 64, 448, 512, 0, kCryptFlagUnits, headerContext.get());
    Opened opened = Open(newer, "pw");
    EXPECT_EQ(kCryptHeaderTooNew, opened.result);
    EXPECT_FALSE(opened.context);

    // The same edit with version 256 opens: the construction is right.
    Bytes same = plain.header;
    CryptApiEncryptBuffer(same.data() + 64, 448, 512, 0, kCryptFlagUnits, headerContext.get());
    EXPECT_EQ(kCryptOk, Open(same, "pw").result);
}

TEST(CryptHeader, CreationRefusals) {
    PoolUse pool;
    ASSERT_TRUE(pool.Ok());
    // This GUID matches no table entry and is used both as an unknown hash and as an unknown
    // algorithm.
    CryptGuid unknown = {1, 2, 3, {4}};
    struct Case {
        const char* name;
        const CryptGuid* algorithm;
        const CryptGuid* hash;
        int mode;
        int expected;
    };
    const Case kCases[] = {
        {"unknown hash", &GUID_ENCRYPTION_AES128, &unknown, kModeCbc, kCryptUnknownId},
        {"unknown algorithm", &unknown, &GUID_HASH_SHA1, kModeCbc, kCryptUnknownId},
        {"XTS over Blowfish", &GUID_ENCRYPTION_BLOWFISH, &GUID_HASH_SHA1, kModeXts, kCryptBadParameter},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Created created = Create(*c.algorithm, *c.hash, c.mode, "pw");
        EXPECT_EQ(c.expected, created.result);
        EXPECT_FALSE(created.context);
    }
}

TEST(CryptHeader, CreationWithoutRandomPoolGivesResult8) {
    // No PoolUse here: nothing has initialised the pool in this test.
    Bytes probe(8, 0);
    // A result of 1 means some earlier use still holds the pool, so this test cannot run without
    // it.
    if (CryptApiRandGetBytes(probe.data(), probe.size(), 0) == 1) {
        GTEST_SKIP() << "another test of this process holds the pool";
    }
    Created created = Create(GUID_ENCRYPTION_AES128, GUID_HASH_SHA1, kModeCbc, "pw");
    EXPECT_EQ(kCryptNoRandom, created.result);
    EXPECT_FALSE(created.context);
}

// A key is flagged when it holds a run of 24 equal bits (counted across byte boundaries) or too
// few set bits. The all-zero key fails both tests.
TEST(DetectWeakSecondaryKey, FlagsLongRunsAndUnbalancedBits) {
    struct Case {
        const char* name;
        const char* hex;
        bool weak;
    };
    const Case kCases[] = {
        {"three 0xFF bytes: a run of 24 ones", "ffffff0f5a3cc3a569966a95a55a3c0f", true},
        {"run of 23 ones is fine", "fffffe5a3cc3a569966a95a55a3c0f0f", false},
        {"run of 24 zeros across bytes", "5a00000069966a95a55a3c0fc3a5a55a", true},
        {"balanced random-looking", "5a3cc3a569966a95a55a3c0fc3a5a55a", false},
        {"38 ones out of 128", "11111111111111111111111111111111", true},
        {"all zero", "00000000000000000000000000000000", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.weak, DetectWeakSecondaryKey(modestest::Hex(c.hex).data(), 16));
    }
    // Eight-byte blocks use the threshold 15: 14 ones are weak, 16 are not.
    EXPECT_TRUE(DetectWeakSecondaryKey(modestest::Hex("1111111111111100").data(), 8));
    EXPECT_FALSE(DetectWeakSecondaryKey(modestest::Hex("1111111111111111").data(), 8));
}

TEST(RandomPool, HandsOutBytesOnlyWhileInitialised) {
    Bytes out(32, 0);
    // While the pool hands out nothing, peeking must fail too.
    if (CryptApiRandGetBytes(out.data(), out.size(), 0) == 0) {
        EXPECT_EQ(0, CryptApiRandPeekBytes(out.data(), out.size()));
    }
    {
        PoolUse first;
        ASSERT_TRUE(first.Ok());
        // The pool stays live until both uses are released at the end of this block.
        PoolUse second;  // uses are counted
        ASSERT_TRUE(second.Ok());
        struct Case {
            size_t length;
        };
        const Case kCases[] = {{1}, {64}, {320}, {1000}};
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.length);
            Bytes a(c.length, 0);
            Bytes b(c.length, 0);
            ASSERT_EQ(1, CryptApiRandGetBytes(a.data(), a.size(), 0));
            ASSERT_EQ(1, CryptApiRandGetBytes(b.data(), b.size(), 0));
            // Two calls in a row must return different bytes.
            EXPECT_NE(a, b);
            if (c.length >= 64) {
                // A long request is filled to its end, not only its first 320 bytes.
                EXPECT_NE(Bytes(32, 0), Bytes(a.end() - 32, a.end()));
            }
        }
        // Hash function 0 makes CryptApiRandGetBytes fail. It is set back to 1 before the peek
        // below, which needs a working pool.
        RandSetHashFunction(0);
        EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), out.size(), 0));
        RandSetHashFunction(1);
        EXPECT_EQ(1, RandGetHashFunction());
        Bytes peek(400, 0xAB);
        EXPECT_EQ(1, CryptApiRandPeekBytes(peek.data(), peek.size()));
        EXPECT_EQ(Bytes(80, 0xAB), Bytes(peek.begin() + 320, peek.end()));  // at most 320 copied
        // Entropy can be added while the pool is held; neither call returns a value to check.
        RandAddInt(0x01020304);
        RandAddBuf("entropy", 7);
    }
    // Every use released: the pool is gone again (unless another test in
    // this process still holds one, which none does at this point).
    EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), out.size(), 0));
}

}  // namespace
