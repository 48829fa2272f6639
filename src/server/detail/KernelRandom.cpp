/*
 * Wraps the kernel random source with a log line on failure, and builds version 4 UUID text from
 * 16 random bytes.
 */
#include "server/detail/KernelRandom.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/CVRLog.h"
#include "foundation/SystemRandom.h"

bool FillKernelRandom(void* destination, size_t length) {
    if (!FillRandomBytes(destination, length)) {
        CVRLog::LogData(std::string("getrandom failed: ") + std::strerror(errno));
        return false;
    }
    return true;
}

std::string MakeRandomUuid() {
    uint8_t bytes[16];
    if (!FillKernelRandom(bytes, sizeof bytes)) {
        return std::string();
    }
    // RFC 4122 version 4: the version nibble is 4, the variant bits 10.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping; each byte becomes two
    // lower-case hex digits, high nibble first, 36 characters in all.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}
