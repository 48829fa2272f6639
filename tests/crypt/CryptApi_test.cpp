// Opening and closing cipher contexts with direct keys, the result codes of
// bad parameters, and the algorithm and cipher tables.

#include "crypt/common/CryptApi.h"

#include <gtest/gtest.h>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CipherTable.h"
#include "ModesTestHelpers.h"

namespace {

using modestest::Bytes;
using modestest::ContextPtr;
using modestest::OpenDirect;

// Every case must fail with its code and must also set the output context pointer to null, even
// though that pointer starts out non-null.
TEST(CryptApiOpen, RefusesBadParametersWithoutAContext) {
    // 512 bytes is far more than the largest key the tables list (120), so the key size is never
    // the reason a case is refused.
    Bytes key(512, 0x11);
    CryptGuid aes = GUID_ENCRYPTION_AES128;
    // This GUID matches no table entry, so lookup fails with kCryptUnknownId instead of a
    // parameter error.
    CryptGuid unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    CryptGuid sha1 = GUID_HASH_SHA1;
    struct Case {
        const char* name;
        CryptGuid* algorithm;
        CryptGuid* hash;
        int mode;
        const char* password;
        int passwordLength;
        uint8_t* key;
        int expected;
    };
    // With no hash and no password the key is used directly, and the mode must be one the
    // algorithm lists. A password needs a hash and a length from 1 to 64; 0 and 65 are refused
    // here, while the header tests open with a 64-byte password.
    const Case kCases[] = {
        {"direct key with mode 0", &aes, nullptr, 0, nullptr, 0, key.data(), kCryptBadParameter},
        {"direct key with a password length", &aes, nullptr, kModeCbc, nullptr, 4, key.data(), kCryptBadParameter},
        {"mode 6", &aes, nullptr, 6, nullptr, 0, key.data(), kCryptBadParameter},
        {"negative mode", &aes, nullptr, -1, nullptr, 0, key.data(), kCryptBadParameter},
        {"no algorithm", nullptr, nullptr, kModeCbc, nullptr, 0, key.data(), kCryptBadParameter},
        {"no key", &aes, nullptr, kModeCbc, nullptr, 0, nullptr, kCryptBadParameter},
        {"unknown algorithm", &unknown, nullptr, kModeCbc, nullptr, 0, key.data(), kCryptUnknownId},
        {"password without hash", &aes, nullptr, 0, "pw", 2, key.data(), kCryptBadParameter},
        {"password of length 0", &aes, &sha1, 0, "pw", 0, key.data(), kCryptBadParameter},
        {"password of 65 bytes", &aes, &sha1, 0, std::string(65, 'p').c_str(), 65, key.data(), kCryptBadParameter},
        {"outer CBC over AES alone is not listed", &aes, nullptr, kModeOuterCbc, nullptr, 0, key.data(),
         kCryptBadParameter},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The mode goes to CryptApiOpen by pointer, so each case passes its own copy.
        int mode = c.mode;
        CRYPTO_INFO_t* context = reinterpret_cast<CRYPTO_INFO_t*>(&mode);  // must be overwritten with null
        EXPECT_EQ(c.expected, CryptApiOpen(c.algorithm, c.hash, &mode, c.password, c.passwordLength, c.key, &context));
        EXPECT_EQ(nullptr, context);
    }
    int mode = kModeCbc;
    // A null output pointer is refused with the same AES key and mode that would otherwise open.
    EXPECT_EQ(kCryptBadParameter, CryptApiOpen(&aes, nullptr, &mode, nullptr, 0, key.data(), nullptr));
    // A null mode pointer is refused as well.
    EXPECT_EQ(kCryptBadParameter, CryptApiOpen(&aes, nullptr, nullptr, nullptr, 0, key.data(), nullptr));
    CryptApiClose(nullptr);  // harmless
}

// Each combined algorithm carries its own list of modes. A mode outside that list must give
// kCryptBadParameter and no context, and a listed mode must give a context.
TEST(CryptApiOpen, ModesAnAlgorithmDoesNotListAreRefused) {
    struct Case {
        const CryptGuid* guid;
        int mode;
        int expected;
    };
    const Case kCases[] = {
        {&GUID_ENCRYPTION_BLOWFISH, kModeXts, kCryptBadParameter},  // XTS needs 16-byte blocks
        {&GUID_ENCRYPTION_TRIPLEDES, kModeXts, kCryptBadParameter},
        {&GUID_ENCRYPTION_CAST, kModeXts, kCryptBadParameter},
        {&GUID_ENCRYPTION_TWOFISH_AES, kModeCbc, kCryptBadParameter},
        {&GUID_ENCRYPTION_BLOWFISH_AES, kModeLrw, kCryptBadParameter},
        {&GUID_ENCRYPTION_SERPENT_TWOFISH_AES, kModeXts, kCryptOk},
        {&GUID_ENCRYPTION_BLOWFISH, kModeLrw, kCryptOk},
        {&GUID_ENCRYPTION_AES128, kModeCbc, kCryptOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(GetEaByGuid(*c.guid)) + " mode " + std::to_string(c.mode));
        // Reseeding per case gives every algorithm the same 256 bytes of key material.
        std::mt19937 rng(1);
        int result = -1;
        ContextPtr ctx = OpenDirect(*c.guid, c.mode, modestest::Random(rng, 256), &result);
        EXPECT_EQ(c.expected, result);
        // A context must come back exactly when the result is kCryptOk.
        EXPECT_EQ(c.expected == kCryptOk, static_cast<bool>(ctx));
    }
}

// Triple DES keys that repeat, or that contain a weak DES key, report kCryptWeakKey. The context
// is still created and must encrypt and decrypt correctly.
TEST(CryptApiOpen, WeakDesKeysStillOpenWithResult1) {
    struct Case {
        const char* name;
        Bytes keys;
        int expected;
    };
    const Bytes k1 = modestest::Hex("0123456789abcdef");
    const Bytes k2 = modestest::Hex("23456789abcdef01");
    const Bytes k3 = modestest::Hex("456789abcdef0123");
    Bytes k1Parity = k1;
    // Flipping the low bit of every byte touches only the DES parity bits, so k1Parity is the same
    // effective key as k1.
    for (auto& b : k1Parity) {
        b ^= 0x01;
    }
    auto join = [](const Bytes& a, const Bytes& b, const Bytes& c) {
        Bytes out = a;
        out.insert(out.end(), b.begin(), b.end());
        out.insert(out.end(), c.begin(), c.end());
        return out;
    };
    const Case kCases[] = {
        {"three distinct keys", join(k1, k2, k3), kCryptOk},
        {"first and third differ only in parity", join(k1, k2, k1Parity), kCryptWeakKey},
        {"first and second equal", join(k1, k1, k3), kCryptWeakKey},
        {"a weak DES key inside", join(modestest::Hex("0101010101010101"), k2, k3), kCryptWeakKey},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The three DES keys follow 32 bytes of filler at the start of the material.
        Bytes material(32, 0x42);
        material.insert(material.end(), c.keys.begin(), c.keys.end());
        int result = -1;
        ContextPtr ctx = OpenDirect(GUID_ENCRYPTION_TRIPLEDES, kModeCbc, material, &result);
        EXPECT_EQ(c.expected, result);
        ASSERT_TRUE(ctx);
        Bytes data(64, 0x33);
        // The same context encrypts and then decrypts one 64-byte buffer, so getting the original
        // bytes back shows a weak-key context still works.
        CryptApiEncryptBuffer(data.data(), 64, 64, 0, kCryptFlagUnits, ctx.get());
        CryptApiDecryptBuffer(data.data(), 64, 64, 0, kCryptFlagUnits, ctx.get());
        EXPECT_EQ(Bytes(64, 0x33), data);
    }
}

// Two encryptions of the same plaintext with the same unit number must match, even though the
// caller's material is zeroed between them.
TEST(CryptApiOpen, ContextKeepsNoReferenceToTheCallersKey) {
    std::mt19937 rng(21);
    Bytes material = modestest::Random(rng, 256);
    ContextPtr first = OpenDirect(GUID_ENCRYPTION_AES256, kModeCbc, material);
    const Bytes plain = modestest::Random(rng, 64);
    Bytes a = plain;
    CryptApiEncryptBuffer(a.data(), 64, 64, 0, kCryptFlagUnits | kCryptFlagSectorIv, first.get());
    std::fill(material.begin(), material.end(), 0);  // OpenDirect copied it anyway; the context must not care
    Bytes b = plain;
    CryptApiEncryptBuffer(b.data(), 64, 64, 0, kCryptFlagUnits | kCryptFlagSectorIv, first.get());
    EXPECT_EQ(a, b);
}

// Algorithm ids run from 1 to 15. The successor of the last is 0, and a GUID from another table
// maps to 0.
TEST(AlgorithmTable, QueriesAnswerFromTheTables) {
    EXPECT_EQ(1, EAGetFirst());
    EXPECT_EQ(15, EAGetCount());
    EXPECT_EQ(0, EAGetNext(15));
    EXPECT_EQ(2, EAGetNext(1));
    EXPECT_EQ(3, GetEaByGuid(GUID_ENCRYPTION_AES128));
    EXPECT_EQ(15, GetEaByGuid(GUID_ENCRYPTION_SERPENT_BLOWFISH_AES));
    EXPECT_EQ(0, GetEaByGuid(GUID_HASH_SHA1));
    EXPECT_EQ(1, GetPkcsByGuid(Ripemd160Guid));
    EXPECT_EQ(2, GetPkcsByGuid(Sha1Guid));
    EXPECT_EQ(3, GetPkcsByGuid(WhirlPoolGuid));
    EXPECT_EQ(0, GetPkcsByGuid(GUID_ENCRYPTION_AES256));
    // The largest key of any algorithm (120 bytes) belongs to algorithm 15. The largest XTS key is
    // 96, and mode 7, which no algorithm lists, gives 0.
    EXPECT_EQ(120, EAGetLargestKey());
    EXPECT_EQ(120, EAGetKeySize(15));
    EXPECT_EQ(5352, EAGetKeyScheduleSize(12));
    EXPECT_EQ(96, EAGetLargestKeyForMode(kModeXts));
    EXPECT_EQ(120, EAGetLargestKeyForMode(kModeInnerCbc));
    EXPECT_EQ(0, EAGetLargestKeyForMode(7));

    // The identifier of AES-128 in its in-memory GUID layout.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&GUID_ENCRYPTION_AES128);
    // The expected hex pins all 16 bytes of the in-memory image, so any change to the CryptGuid
    // layout or to the constant shows here.
    EXPECT_EQ("18979c39b65a92458ee3493a96e69faa", modestest::ToHex(raw, 16));

    struct Walk {
        int ea;
        int first;
        int last;
        int count;
        int nextOfFirst;
        int previousOfLast;
    };
    // Each row walks one algorithm's cipher list: first, last, count, the successor of the first
    // and the predecessor of the last. For 12 the list is AES-256, Twofish, Serpent, so Twofish is
    // both of the last two. The ids 0 and 16 lie outside 1..15 and must give 0 everywhere.
    const Walk kWalks[] = {
        {3, kCipherAes128, kCipherAes128, 1, 0, 0},
        {9, kCipherTwofish, kCipherAes256, 2, kCipherAes256, kCipherTwofish},
        {12, kCipherAes256, kCipherSerpent, 3, kCipherTwofish, kCipherTwofish},
        {0, 0, 0, 0, 0, 0},
        {16, 0, 0, 0, 0, 0},
    };
    for (const Walk& w : kWalks) {
        SCOPED_TRACE(w.ea);
        EXPECT_EQ(w.first, EAGetFirstCipher(w.ea));
        EXPECT_EQ(w.last, EAGetLastCipher(w.ea));
        EXPECT_EQ(w.count, EAGetCipherCount(w.ea));
        EXPECT_EQ(w.nextOfFirst, EAGetNextCipher(w.ea, w.first));
        EXPECT_EQ(w.previousOfLast, EAGetPreviousCipher(w.ea, w.last));
        // Nothing comes before the first cipher, and this includes the out-of-range ids, where
        // first is 0.
        EXPECT_EQ(0, EAGetPreviousCipher(w.ea, w.first));
        EXPECT_EQ(0, EAGetNextCipher(w.ea, kCipherDes));  // not in any list
    }
    // Algorithm 1 lists XTS and then LRW. CBC is not in its list, so asking for CBC's successor
    // gives 0.
    EXPECT_EQ(kModeXts, EAGetFirstMode(1));
    EXPECT_EQ(kModeLrw, EAGetNextMode(1, kModeXts));
    EXPECT_EQ(0, EAGetNextMode(1, kModeCbc));
    EXPECT_TRUE(EAIsModeSupported(14, kModeInnerCbc));
    EXPECT_FALSE(EAIsModeSupported(14, kModeCbc));
    EXPECT_FALSE(EAIsModeSupported(4, 0));
}

// Each row fixes block, key and schedule sizes. The ids 0, 10 and -3 give 0 for all three and have
// no CipherGet entry.
TEST(CipherTable, RowsAndUnknownIds) {
    struct Case {
        int id;
        int block;
        int key;
        int schedule;
    };
    const Case kCases[] = {
        {kCipherAes256, 16, 32, 488}, {kCipherAes192, 16, 24, 488}, {kCipherAes128, 16, 16, 488},
        {kCipherBlowfish, 8, 56, 4168}, {kCipherCast, 8, 16, 128},   {kCipherDes, 8, 7, 128},
        {kCipherSerpent, 16, 32, 560}, {kCipherTripleDes, 8, 24, 384}, {kCipherTwofish, 16, 32, 4304},
        {0, 0, 0, 0},                  {10, 0, 0, 0},                  {-3, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.block, CipherGetBlockSize(c.id));
        EXPECT_EQ(c.key, CipherGetKeySize(c.id));
        EXPECT_EQ(c.schedule, CipherGetKeyScheduleSize(c.id));
        EXPECT_EQ(c.block != 0, CipherGet(c.id) != nullptr);
    }
    // An id outside 1..9 is keyed and run as a no-op.
    uint8_t block[16] = {1, 2, 3};
    uint8_t schedule[16] = {};
    EXPECT_EQ(kCryptOk, CipherInit(42, block, schedule));
    EncipherBlock(42, block, schedule);
    // block[0] still being 1 after EncipherBlock shows the block was not changed.
    EXPECT_EQ(1, block[0]);
}

// FIPS 197 appendix C.1 through the framework's block call.
TEST(CipherTable, Aes128FipsExampleThroughEncipherBlock) {
    const Bytes key = modestest::Hex("000102030405060708090a0b0c0d0e0f");
    // The schedule is sized from the AES-128 row (488 bytes) and aligned to 16 bytes.
    alignas(16) uint8_t schedule[488];
    ASSERT_EQ(kCryptOk, CipherInit(kCipherAes128, key.data(), schedule));
    Bytes block = modestest::Hex("00112233445566778899aabbccddeeff");
    EncipherBlock(kCipherAes128, block.data(), schedule);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", modestest::ToHex(block));
    DecipherBlock(kCipherAes128, block.data(), schedule);
    EXPECT_EQ("00112233445566778899aabbccddeeff", modestest::ToHex(block));
}

}  // namespace
