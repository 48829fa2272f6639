// The stored form of secret settings values: sizes, round trips, the exact
// CBC-with-whitening computation checked against OpenSSL's AES, refusal of
// damaged values, presets and the optional key file.

#include "crypt/CCrypter.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crypt/crypto/Crc.h"
#include "foundation/AppPaths.h"
#include "ModesTestHelpers.h"

namespace {

using modestest::Bytes;

// Converts the unsigned test bytes to the char vectors that the CCrypter API takes; Unsigned below
// converts back.
std::vector<char> Chars(const Bytes& bytes) {
    return std::vector<char>(bytes.begin(), bytes.end());
}

Bytes Unsigned(const std::vector<char>& chars) {
    return Bytes(chars.begin(), chars.end());
}

// Every test starts and ends without a key file, whatever it leaves behind.
class CrypterTest : public ::testing::Test {
protected:
    // The key file is removed in both SetUp and TearDown, so a failed test cannot leave a key file
    // for the next one.
    void SetUp() override { std::remove(KeyFilePath().c_str()); }
    void TearDown() override { std::remove(KeyFilePath().c_str()); }

    static std::string KeyFilePath() { return GenerateLocalFileFullName(CCrypter::kKeyFileName); }

    static void WriteKeyFile(const Bytes& bytes) {
        std::ofstream out(KeyFilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
        // The stream is closed before chmod, so the bytes are on disk before the mode is set to
        // owner read and write only.
        out.close();
        ::chmod(KeyFilePath().c_str(), 0600);
    }
};

// The stored size is a 4-byte length word plus the data, rounded up to 16. For example, 13 bytes
// make 17, which rounds to 32; 4000 bytes make 4004, which rounds to 4016; an empty value takes
// 16.
TEST_F(CrypterTest, NarrowValuesRoundTripWithTheStoredSizeOfTheFrame) {
    struct Case {
        const char* name;
        std::string value;
        size_t storedSize;
    };
    const Case kCases[] = {
        {"empty: length word and 12 zero bytes", "", 16},
        {"12 bytes fill one block exactly", "abcdefghijkl", 16},
        {"13 bytes need a second block", "abcdefghijklm", 32},
        {"embedded NUL bytes are data", std::string("a\0b\0c", 5), 16},
        {"4000 bytes", std::string(4000, 'x'), 4016},
        {"UTF-8 text stays bytes", "p\xC3\xA4sswort", 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> stored = EncryptString<std::string>(c.value);
        ASSERT_EQ(c.storedSize, stored.size());
        if (!c.value.empty()) {
            // The stored bytes must not carry the secret in clear.
            EXPECT_EQ(std::string::npos, std::string(stored.begin(), stored.end()).find(c.value));
        }
        EXPECT_EQ(c.value, DecryptString<std::string>(stored));
    }
}

// Each character takes 4 bytes: L"abc" needs 4 + 12 = 16, L"abcd" needs 20 and rounds to 32, and
// 1000 characters need 4004 and round to 4016.
TEST_F(CrypterTest, WideValuesTravelAsFourLittleEndianBytesPerCharacter) {
    struct Case {
        const char* name;
        std::wstring value;
        size_t storedSize;
    };
    const Case kCases[] = {
        {"empty", L"", 16},
        {"three characters make a 16-byte frame", L"abc", 16},
        {"four characters need two blocks", L"abcd", 32},
        {"non-BMP and accented characters", std::wstring{L'\u00e9', static_cast<wchar_t>(0x1F600), L'z'}, 16},
        {"1000 characters", std::wstring(1000, L'q'), 4016},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> stored = EncryptString<std::wstring>(c.value);
        ASSERT_EQ(c.storedSize, stored.size());
        EXPECT_EQ(c.value, DecryptString<std::wstring>(stored));
    }
    // The plain form of a wide value is its UTF-32LE bytes.
    const std::vector<char> plain = CCrypter::DecryptData(EncryptString<std::wstring>(L"A\u00e9"), 0);
    EXPECT_EQ(Bytes({0x41, 0, 0, 0, 0xE9, 0, 0, 0}), Unsigned(plain));
}

TEST_F(CrypterTest, WideDecryptionDropsBytesPastTheLastWholeCharacter) {
    // The payload is 7 bytes: 'A' is whole, while 'B' has only 3 of its 4 bytes, so it is dropped.
    const std::vector<char> stored = CCrypter::EncryptData(Chars({'A', 0, 0, 0, 'B', 0, 0}), 0);
    EXPECT_EQ(L"A", DecryptString<std::wstring>(stored));
}

// Recomputes a stored value with OpenSSL's AES-128 and the whitening rule:
// V = S[0..15]; w0 = CRC(S[16..19]) ^ CRC(S[28..31]); w1 = CRC(S[24..27]) ^
// CRC(S[20..23]); X(i) = AES(P(i) ^ V); stored = X(i) ^ (w0,w1,w0,w1); V = X(i).
TEST_F(CrypterTest, StoredValueIsAesCbcWithWhiteningFromTheKeyBuffer) {
    std::mt19937 rng(7);
    const Bytes keyBufferBytes = modestest::Random(rng, 32);
    const std::vector<char> keyBuffer = Chars(keyBufferBytes);
    // The 512-byte block holds the key buffer in bytes 0 to 31 and the AES-128 key in bytes 32 to
    // 47. Every byte after that must be zero.
    const std::vector<char> block = CCrypter::PrepareAESKey(keyBuffer);
    ASSERT_EQ(512u, block.size());
    const Bytes aesKey(block.begin() + 32, block.begin() + 48);
    for (size_t i = 48; i < block.size(); ++i) {
        ASSERT_EQ(0, block[i]) << "byte " << i;
    }
    EXPECT_EQ(keyBuffer, std::vector<char>(block.begin(), block.begin() + 32));

    for (size_t length : {0u, 5u, 12u, 13u, 60u}) {
        SCOPED_TRACE(length);
        const Bytes data = modestest::Random(rng, length);
        const std::vector<char> stored = CCrypter::EncryptData(Chars(data), keyBuffer);

        // The frame is the little-endian length word, then the data, then zeros to a multiple of
        // 16; for example, 5 bytes give 9, which pads to 16.
        Bytes frame = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
        frame.insert(frame.end(), data.begin(), data.end());
        frame.resize((frame.size() + 15) / 16 * 16, 0);
        ASSERT_EQ(frame.size(), stored.size());

        const uint8_t* s = keyBufferBytes.data();
        // The two whitening words come from the CRCs of four 4-byte slices of the key buffer,
        // paired as the rule above gives them.
        const uint32_t w0 = crc32int(s + 16) ^ crc32int(s + 28);
        const uint32_t w1 = crc32int(s + 24) ^ crc32int(s + 20);
        Bytes chain(s, s + 16);
        Bytes expected;
        for (size_t offset = 0; offset < frame.size(); offset += 16) {
            Bytes in(frame.begin() + offset, frame.begin() + offset + 16);
            for (size_t i = 0; i < 16; ++i) {
                in[i] ^= chain[i];
            }
            const Bytes x = modestest::Evp(EVP_aes_128_ecb(), true, aesKey, {}, in);
            ASSERT_EQ(16u, x.size());
            // The chain takes the raw AES output before whitening, so the next block is XORed with
            // X(i) and not with the stored bytes.
            chain = x;
            for (size_t i = 0; i < 16; ++i) {
                // Bytes 0 to 3 and 8 to 11 are whitened with w0, and bytes 4 to 7 and 12 to 15
                // with w1. Each word is applied little-endian, so byte i uses w >> 8 * (i % 4).
                const uint32_t w = (i / 4) % 2 == 0 ? w0 : w1;
                expected.push_back(static_cast<uint8_t>(x[i] ^ (w >> (8 * (i % 4)))));
            }
        }
        EXPECT_EQ(modestest::ToHex(expected), modestest::ToHex(Unsigned(stored)));
        // Decryption with the same key buffer must undo the whitening and the chaining and return
        // exactly the data.
        EXPECT_EQ(data, Unsigned(CCrypter::DecryptData(stored, keyBuffer)));
    }
}

// Builds a stored value around an arbitrary frame, so bad length words and
// padding can be tested as the decryptor would see them.
std::vector<char> EncryptFrame(const Bytes& frame) {
    // The frame is encrypted in place with the default key buffer and no length word is added, so
    // the frame must already be whole 16-byte blocks.
    std::vector<char> buffer = Chars(frame);
    EXPECT_TRUE(CCrypter::PerformCryptOperation(true, buffer, CCrypter::GetKeyBuffer(0)));
    return buffer;
}

TEST_F(CrypterTest, DamagedOrForeignValuesDecryptToNothing) {
    // The 21-byte value plus the 4-byte length word makes 25, which rounds up to 32.
    const std::vector<char> good = EncryptString<std::string>("correct horse battery");  // 32 bytes
    ASSERT_EQ(32u, good.size());
    std::vector<char> lastByteFlipped = good;
    lastByteFlipped.back() ^= 0x01;
    std::vector<char> firstByteFlipped = good;
    firstByteFlipped.front() ^= 0x40;
    std::vector<char> trailingByte = good;
    trailingByte.push_back(0);

    // Builds a frame of `size` bytes filled with `fill`, with the given length word stored
    // little-endian in the first four bytes.
    auto frame = [](uint32_t lengthWord, size_t size, uint8_t fill) {
        Bytes f(size, fill);
        f[0] = uint8_t(lengthWord);
        f[1] = uint8_t(lengthWord >> 8);
        f[2] = uint8_t(lengthWord >> 16);
        f[3] = uint8_t(lengthWord >> 24);
        return f;
    };
    // With a length of 5, bytes 9 to 15 are padding, so setting byte 15 to 1 makes the padding
    // nonzero.
    Bytes badPadding = frame(5, 16, 0);
    badPadding[15] = 1;

    struct Case {
        const char* name;
        std::vector<char> stored;
    };
    // A length word of 13 in a 16-byte value needs 17 bytes. A length word of 1 in a 32-byte frame
    // fits in one block and leaves a whole block of padding; both must be refused.
    const Case kCases[] = {
        {"empty input", {}},
        {"shorter than one block", std::vector<char>(good.begin(), good.begin() + 15)},
        {"first block of two only", std::vector<char>(good.begin(), good.begin() + 16)},
        {"a trailing partial block", trailingByte},
        {"17 bytes", std::vector<char>(good.begin(), good.begin() + 17)},
        {"damaged last block", lastByteFlipped},
        {"damaged first block", firstByteFlipped},
        {"length word 0", EncryptFrame(frame(0, 16, 0))},
        {"length word past the stored size", EncryptFrame(frame(13, 16, 0))},
        {"length word far too large", EncryptFrame(frame(0xFFFFFFFFu, 32, 0))},
        {"length word too small for the stored size", EncryptFrame(frame(1, 32, 0))},
        {"nonzero padding", EncryptFrame(badPadding)},
        {"written with another key buffer", CCrypter::EncryptData(Chars({'a', 'b'}), 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every damaged value must decrypt to an empty result, never to partial data.
        EXPECT_TRUE(CCrypter::DecryptData(c.stored, 0).empty());
        EXPECT_EQ("", DecryptString<std::string>(c.stored));
    }
    // The largest length word a 16-byte value can carry is still accepted.
    EXPECT_EQ(12u, CCrypter::DecryptData(EncryptFrame(frame(12, 16, 'z')), 0).size());
}

TEST_F(CrypterTest, PresetsOtherThanServiceAndClientAreTheDefault) {
    const std::vector<char> defaultKey = CCrypter::GetKeyBuffer(0);
    ASSERT_EQ(32u, defaultKey.size());
    // The built-in buffers carry one byte value per 32-bit word.
    for (size_t i = 0; i < defaultKey.size(); ++i) {
        if (i % 4 != 0) {
            EXPECT_EQ(0, defaultKey[i]) << "byte " << i;
        }
    }
    struct Case {
        int preset;
        bool isDefault;
    };
    // Only presets 1 and 2 have their own buffers; 0, 3, -1 and 1000 all give the default.
    const Case kCases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {-1, true}, {1000, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        EXPECT_EQ(c.isDefault, CCrypter::GetKeyBuffer(c.preset) == defaultKey);
        const std::vector<char> stored = CCrypter::EncryptData(Chars({'s', 'e', 'c'}), c.preset);
        // Decrypting with preset 0 succeeds only when the value was written with the same buffer,
        // but each preset always reads back its own 3 bytes.
        EXPECT_EQ(c.isDefault, !CCrypter::DecryptData(stored, 0).empty());
        EXPECT_EQ(3u, CCrypter::DecryptData(stored, c.preset).size());
    }
    EXPECT_NE(CCrypter::GetKeyBuffer(1), CCrypter::GetKeyBuffer(2));
}

TEST_F(CrypterTest, KeyFileReplacesTheBuiltInKeyWhileItExists) {
    const std::vector<char> withDefault = EncryptString<std::string>("admin-secret");
    std::mt19937 rng(11);
    // The random key file has exactly kKeyFileSize bytes.
    WriteKeyFile(modestest::Random(rng, CCrypter::kKeyFileSize));

    const std::vector<char> withFile = EncryptString<std::string>("admin-secret");
    ASSERT_EQ(16u, withFile.size());
    EXPECT_NE(withDefault, withFile);
    EXPECT_EQ("admin-secret", DecryptString<std::string>(withFile));
    // While the file exists, a value written with the built-in key no longer decrypts. Once the
    // file is removed, the two results swap.
    EXPECT_EQ("", DecryptString<std::string>(withDefault));

    std::remove(KeyFilePath().c_str());
    EXPECT_EQ("admin-secret", DecryptString<std::string>(withDefault));
    EXPECT_EQ("", DecryptString<std::string>(withFile));
}

TEST_F(CrypterTest, UnusableKeyFileStopsEncryptionInsteadOfFallingBack) {
    const std::vector<char> withDefault = EncryptString<std::string>("proxy");
    // None of these sizes is accepted as a key file. Encryption then returns nothing, and the key
    // buffer is empty instead of falling back to the built-in key.
    for (size_t size : {0u, 16u, 47u, 49u}) {
        SCOPED_TRACE(size);
        WriteKeyFile(Bytes(size, 0x5A));
        EXPECT_TRUE(EncryptString<std::string>("proxy").empty());
        EXPECT_TRUE(EncryptString<std::wstring>(L"proxy").empty());
        // A value written earlier with the built-in key is refused as well while the unusable file
        // exists.
        EXPECT_EQ("", DecryptString<std::string>(withDefault));
        EXPECT_TRUE(CCrypter::GetKeyBuffer(0).empty());
    }
}

TEST_F(CrypterTest, ConcurrentCallersDoNotDisturbEachOther) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread counts only its own failures in its own slot, so the threads need no lock.
        // The lengths t + i differ per round, and thread 0's first value is empty.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                const std::wstring value(static_cast<size_t>(t + i), static_cast<wchar_t>(L'a' + t));
                if (DecryptString<std::wstring>(EncryptString<std::wstring>(value)) != value) {
                    ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
}

}  // namespace
