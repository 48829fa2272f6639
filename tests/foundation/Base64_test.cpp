/*
 * Checks the Base64 encoder and decoder, which allocate their output for the caller to release
 * with Base64FreeBuffer. Also checks GetByteNumArray, which gathers up to four alphabet values
 * from a text position. The Encode and Decode helpers wrap each result in a unique_ptr with that
 * deleter, so every buffer is released on every path.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Routes unique_ptr release to Base64FreeBuffer instead of delete[].
struct BufferFree {
    void operator()(void* buffer) const { Base64FreeBuffer(buffer); }
};

std::string Encode(const std::string& bytes) {
    char* text = nullptr;
    EXPECT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()), &text));
    std::unique_ptr<char[], BufferFree> owner(text);
    // A failed encode shows up as the text "<null>" rather than as a std::string built from a null
    // pointer.
    return text == nullptr ? "<null>" : std::string(text);
}

std::string Decode(const char* text) {
    uint8_t* bytes = nullptr;
    // The length starts at 99 so that a decode which never sets it gives a wrong result.
    uint32_t length = 99;
    EXPECT_TRUE(Base64Decode(text, &bytes, &length));
    std::unique_ptr<uint8_t[], BufferFree> owner(bytes);
    EXPECT_NE(nullptr, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Every started group of three bytes becomes four characters, padded with '='. For example,
// "fooba" is 5 bytes, so 2 groups and 8 characters ending in one '='.
TEST(Base64Encode, WritesFourCharactersPerStartedGroup) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case kCases[] = {
        // RFC 4648 section 10.
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFF\xFE", "///+"},
        {std::string("\xFB\xEF\0", 3), "++8A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, Encode(c.bytes));
    }
}

// Characters outside the alphabet are skipped, and reading ends at the first '='. Values that do
// not fill a whole byte are dropped: "Zm9vY" is 5 values, 30 bits, so 3 bytes with 6 bits left
// over.
TEST(Base64Decode, SkipsStrayCharactersAndStopsAtPadding) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case kCases[] = {
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"Zg==", "f"},
        {"Zg", "f"},             // same bytes without the padding
        {"Zm8=", "fo"},
        {"Zm8", "fo"},
        {"Zm9v\r\nYm Fy\n", "foobar"},
        {"Zm9v\tY*m!E", "fooba"},
        {"Zg==Zm9v", "f"},       // nothing behind the first '=' is read
        {"Zm9v=Zm9v", "foo"},
        {"=Zm9v", ""},
        {"Z", ""},               // one value carries no whole byte
        {"Zm9vY", "foo"},
        {"Zm9vY=", "foo"},
        {" \r\n*!-_.", ""},     // only characters outside the alphabet
        {"++8A", std::string("\xFB\xEF\0", 3)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.bytes, Decode(c.text));
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bytes, Decode(Encode(bytes).c_str()));
        // Because 151 is odd, any 256 consecutive values of i give all 256 byte values. The tested
        // lengths 0 to 299 also cover every remainder modulo 3.
        bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
    }
}

TEST(Base64, RefusesNullPointers) {
    // The pointer starts non-null to show that a refused call sets it to null.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_FALSE(Base64Encode(nullptr, 3, &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_FALSE(Base64Encode(nullptr, 0, nullptr));
    // Zero bytes need no data, so a null pointer with length 0 succeeds and yields an allocated
    // empty string.
    ASSERT_TRUE(Base64Encode(nullptr, 0, &text));  // no bytes needs no data
    EXPECT_STREQ("", text);
    Base64FreeBuffer(text);

    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 5;
    EXPECT_FALSE(Base64Decode(nullptr, &bytes, &length));
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(0u, length);
    // Freeing a null buffer is accepted.
    Base64FreeBuffer(nullptr);
}

// The return value tells whether the scan stopped on '='. count gets the number of values read,
// and position moves past every character read or skipped. For example, "Q U\nJD" gives 4 values
// with position 6, because two stray characters were passed. "QU=x" stops at 2 with position on
// the '='.
TEST(GetByteNumArray, LeavesPositionWhereTheGroupEnded) {
    struct Case {
        const char* text;
        uint32_t start;
        bool atPadding;
        int count;
        uint32_t position;
    };
    const Case kCases[] = {
        {"QUJD", 0, false, 4, 4},
        {"QUJDRA", 0, false, 4, 4},  // stops after four values
        {"Q U\nJD", 0, false, 4, 6},
        {"QU=x", 0, true, 2, 2},     // stops on '=' without passing it
        {"=", 0, true, 0, 0},
        {"QUJDRA", 4, false, 2, 6},  // end of the text
        {"", 0, false, 0, 0},
        {"**", 0, false, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        uint32_t position = c.start;
        // count starts at -1 to show that every call sets it.
        int count = -1;
        uint8_t values[4] = {};
        EXPECT_EQ(c.atPadding, GetByteNumArray(c.text, static_cast<uint32_t>(std::strlen(c.text)), position,
                                               count, values));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.position, position);
    }
    uint32_t position = 0;
    int count = 0;
    uint8_t values[4] = {};
    GetByteNumArray("Az+/", 4, position, count, values);
    // The values are alphabet indices: 'A' is 0, 'z' is 51, '+' is 62 and '/' is 63.
    EXPECT_EQ((std::vector<int>{0, 51, 62, 63}), (std::vector<int>{values[0], values[1], values[2], values[3]}));
}

}  // namespace
