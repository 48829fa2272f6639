/*
 * Decodes a Basic login header and checks it against the configured pair. ParseBasicCredentials
 * drops the scheme prefix, decodes the rest with base64_decode and splits it at the first colon.
 * LoginPairMatches hashes each given and configured text and compares the digests with
 * PinCodesEqual.
 */
#include "web/BasicCredentials.h"

#include <cstdint>
#include <cstring>

#include "foundation/Base64.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "server/PinCode.h"
#include "web/ReplyText.h"

namespace {

// The character's 6-bit value in the standard alphabet; -1 outside it.
int Base64Value(char c) {
    // The null character is rejected before strchr, which would otherwise match the string's
    // terminator and return a position past the alphabet.
    const char* found = c == '\0' ? nullptr : std::strchr(Alphabet, c);
    return found == nullptr ? -1 : static_cast<int>(found - Alphabet);
}

// Digests of equal length compare in constant time whatever the texts'
// lengths.
std::string Digest(const std::wstring& text) {
    const std::string utf8 = ReplyUtf8(text);
    return Sha256Hex(utf8.data(), utf8.size());
}

}  // namespace

std::string base64_decode(const std::string& text) {
    std::string decoded;
    uint32_t group = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0) {
            break;
        }
        // Four characters fill 24 bits, taken out high byte first: "TWFu" gives 19, 22, 5, 46, so
        // the group is 0x4D616E, the bytes "Man".
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            decoded += static_cast<char>((group >> 16) & 0xFF);
            decoded += static_cast<char>((group >> 8) & 0xFF);
            decoded += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, whose top 8 make one byte; three hold 18 bits, two
    // bytes; a single leftover character gives nothing.
    if (count == 2) {
        decoded += static_cast<char>((group >> 4) & 0xFF);
    } else if (count == 3) {
        decoded += static_cast<char>((group >> 10) & 0xFF);
        decoded += static_cast<char>((group >> 2) & 0xFF);
    }
    return decoded;
}

std::optional<LoginPair> ParseBasicCredentials(const std::string& header) {
    if (header.size() < 6) {
        return std::nullopt;
    }
    // The first six characters are dropped whatever they are; a value of exactly six decodes to an
    // empty text and fails at the colon check.
    const std::string decoded = base64_decode(header.substr(6));
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return LoginPair{utf8_to_utf16(decoded.substr(0, colon)),
                     utf8_to_utf16(decoded.substr(colon + 1))};
}

bool LoginPairMatches(const LoginPair& given, const std::wstring& name,
                      const std::wstring& password) {
    if (name.empty() || password.empty() || given.name.empty() || given.password.empty()) {
        return false;
    }
    // Both comparisons run before the results are combined, so a wrong name takes as long to
    // reject as a wrong password.
    const bool sameName = PinCodesEqual(Digest(given.name), Digest(name));
    const bool samePassword = PinCodesEqual(Digest(given.password), Digest(password));
    return sameName && samePassword;
}
