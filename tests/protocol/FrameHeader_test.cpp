/*
 * Checks the 16-byte frame header. WriteHeader stores length, filler, command and request as four
 * 32-bit big-endian words in that order. ReadHeader returns length, command and request without
 * the filler, and DecodeFrameHeader gives the filler back.
 */
#include "protocol/FrameHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(FrameHeader, WritesFourBigEndianWordsAndReadsThemBack) {
    struct Case {
        int length;
        int filler;
        int command;
        int request;
        unsigned char bytes[16];
    };
    // Each expected byte array spells out the words. For example, command 1001 is 0x03E9, written
    // as 00 00 03 E9, and -1 is FF FF FF FF.
    const Case kCases[] = {
        {0x01020304, 0x0A0B0C0D, 1001, 7,
         {0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x03, 0xE9, 0x00, 0x00, 0x00,
          0x07}},
        {0, 0, 3000, -1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x0B, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-1, INT32_MIN, 9998, INT32_MAX,
         {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0x00, 0x00, 0x27, 0x0E, 0x7F, 0xFF, 0xFF, 0xFF}},
        {INT32_MAX, 1, 1000, 0,
         {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0x00, 0x00, 0x03, 0xE8, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        char written[16];
        // The 0x55 fill makes any byte that WriteHeader leaves unwritten fail the comparison.
        std::memset(written, 0x55, sizeof(written));
        WriteHeader(written, c.length, c.filler, c.command, c.request);
        EXPECT_EQ(0, std::memcmp(written, c.bytes, 16));

        // Starting values differ from the expected ones, so a read that writes nothing fails.
        long long length = 12345;
        int command = 0;
        int request = 0;
        // A length of -1 must come back as -1, not 4294967295.
        ReadHeader(written, length, command, request);
        EXPECT_EQ(static_cast<long long>(c.length), length);  // sign kept when widened
        EXPECT_EQ(c.command, command);
        EXPECT_EQ(c.request, request);

        const FrameHeader header = DecodeFrameHeader(written);
        EXPECT_EQ(c.filler, header.filler);
    }
}

// Two headers that differ only in the filler must read the same.
TEST(FrameHeader, ReadIgnoresTheFiller) {
    char a[16];
    char b[16];
    WriteHeader(a, 5, 111, 1002, 3);
    WriteHeader(b, 5, -999, 1002, 3);
    long long lengthA = 0, lengthB = 0;
    int commandA = 0, commandB = 0, requestA = 0, requestB = 0;
    ReadHeader(a, lengthA, commandA, requestA);
    ReadHeader(b, lengthB, commandB, requestB);
    EXPECT_EQ(lengthA, lengthB);
    EXPECT_EQ(commandA, commandB);
    EXPECT_EQ(requestA, requestB);
}

}  // namespace
