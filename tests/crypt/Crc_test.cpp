// CRC-32 (IEEE 802.3) against its check value and the library's contract.

#include "crypt/crypto/Crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/PrimitiveTestHelpers.h"

TEST(Crc32, KnownValuesAndFourByteForm) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case kCases[] = {
        {"123456789", 0xCBF43926u},  // the standard check value
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xff'), 0xFF6CAB0Bu},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.crc, cryptcrc32(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()));
    }

    // Length 0 gives 0, whatever the pointer.
    const unsigned char one = 0x55;
    EXPECT_EQ(0u, cryptcrc32(&one, 0));

    // crc32int reads its four bytes in memory order, whatever their alignment.
    const unsigned char buffer[] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    for (size_t offset = 0; offset <= 4; ++offset) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(cryptcrc32(buffer + offset, 4), crc32int(buffer + offset));
    }
    uint32_t word;
    std::memcpy(&word, buffer + 1, 4);
    EXPECT_EQ(cryptcrc32(buffer + 1, 4), crc32int(&word));
}

TEST(Crc32, SelfTestPasses) {
    EXPECT_EQ(1, crc32_selftests());
}
