#include "foundation/SystemRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// getrandom() may hand out fewer bytes than asked above 256, so the tail of
// a large buffer is where a helper that stops after one call leaves zeros.
TEST(FillRandomBytes, FillsTheWholeBuffer) {
    struct Case {
        size_t length;
    };
    const Case kCases[] = {{0}, {16}, {256}, {257}, {4096}, {1 << 20}, {40 << 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes");
        // One guard byte past the end must stay as it was.
        std::vector<unsigned char> buffer(c.length + 1, 0);
        buffer[c.length] = 0xA5;
        ASSERT_TRUE(FillRandomBytes(buffer.data(), c.length));
        EXPECT_EQ(0xA5, buffer[c.length]);
        if (c.length >= 16) {
            // 16 zero bytes in a row by chance: once in 2^128.
            const auto tail = buffer.begin() + static_cast<long>(c.length - 16);
            EXPECT_FALSE(std::all_of(tail, tail + 16, [](unsigned char b) { return b == 0; }));
            EXPECT_FALSE(std::all_of(buffer.begin(), buffer.begin() + 16,
                                     [](unsigned char b) { return b == 0; }));
        }
    }
}

TEST(FillRandomBytes, TwoDrawsDiffer) {
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_TRUE(FillRandomBytes(a, sizeof a));
    ASSERT_TRUE(FillRandomBytes(b, sizeof b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
              std::string(reinterpret_cast<char*>(b), sizeof b));
}
