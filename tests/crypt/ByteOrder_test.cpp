// Byte reversal helpers of the cipher library.

#include "crypt/crypto/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

// The input is truncated to its low 16 and 32 bits before mirroring, so 0x0102030405060708 gives
// 0x0807 and 0x08070605. Mirroring 64 bits twice must return the input.
TEST(ByteOrder, MirrorsReverseBytes) {
    struct Case {
        uint64_t in;
        uint16_t out16;
        uint32_t out32;
        uint64_t out64;
    };
    const Case kCases[] = {
        {0x0102030405060708ull, 0x0807, 0x08070605u, 0x0807060504030201ull},
        {0x0000000000000000ull, 0x0000, 0x00000000u, 0x0000000000000000ull},
        {0xFF000000000000A5ull, 0xA500, 0xA5000000u, 0xA5000000000000FFull},
        {0x8000000000000001ull, 0x0100, 0x01000000u, 0x0100000000000080ull},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out16, MirrorBytes16(static_cast<uint16_t>(c.in)));
        EXPECT_EQ(c.out32, MirrorBytes32(static_cast<uint32_t>(c.in)));
        EXPECT_EQ(c.out64, MirrorBytes64(c.in));
        EXPECT_EQ(c.in, MirrorBytes64(MirrorBytes64(c.in)));
    }
}

// Only byteCount / 4 whole words are reversed: 11 bytes reverse 2 words, 3 bytes reverse none, and
// trailing bytes that do not fill a word are left alone.
TEST(ByteOrder, LongReverseTouchesOnlyWholeWordsOfTheCount) {
    struct Case {
        size_t byteCount;
        uint32_t expected[3];
    };
    const Case kCases[] = {
        {0, {0x01020304u, 0x05060708u, 0x090A0B0Cu}},
        {3, {0x01020304u, 0x05060708u, 0x090A0B0Cu}},  // not a whole word
        {4, {0x04030201u, 0x05060708u, 0x090A0B0Cu}},
        {11, {0x04030201u, 0x08070605u, 0x090A0B0Cu}},
        {12, {0x04030201u, 0x08070605u, 0x0C0B0A09u}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.byteCount);
        uint32_t words[3] = {0x01020304u, 0x05060708u, 0x090A0B0Cu};
        LongReverse(words, c.byteCount);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.expected[i], words[i]) << i;
        }
    }
}

TEST(ByteOrder, LoadsAndStoresAreEndianExplicit) {
    const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // The same four bytes are read in both orders to give mirrored values.
    EXPECT_EQ(0x04030201u, LoadLe32(bytes));
    EXPECT_EQ(0x01020304u, LoadBe32(bytes));
    EXPECT_EQ(0x0102030405060708ull, LoadBe64(bytes));
    unsigned char out[8] = {};
    StoreLe32(out, 0x04030201u);
    StoreBe32(out + 4, 0x05060708u);
    // Storing 0x04030201 little-endian and 0x05060708 big-endian must reproduce the bytes 01 to
    // 08.
    EXPECT_EQ(0, memcmp(bytes, out, 8));
    StoreBe64(out, 0x0102030405060708ull);
    EXPECT_EQ(0, memcmp(bytes, out, 8));
    struct Rot {
        uint32_t x;
        unsigned n;
        uint32_t left;
    };
    // A rotation by 0 or by 32 leaves the value unchanged. Rotating 0x80000001 left by 1 carries
    // the top bit round to give 0x00000003, and RotateRight32 must undo each case.
    for (const Rot& r : {Rot{0x80000001u, 1, 0x00000003u}, Rot{0x12345678u, 0, 0x12345678u},
                         Rot{0x12345678u, 32, 0x12345678u}, Rot{0x12345678u, 8, 0x34567812u}}) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(r.left, RotateLeft32(r.x, r.n));
        EXPECT_EQ(r.x, RotateRight32(r.left, r.n));
    }
}
