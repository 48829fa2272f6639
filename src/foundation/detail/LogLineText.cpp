/*
 * Finds the first byte that may need escaping: a C0 control, DEL, or 0xC2/0xE2, which lead the
 * only escaped multi-byte sequences. With none, the message comes back as it is. Otherwise it
 * copies the prefix and rewrites byte by byte, using EscapedSequenceAt to tell a C1 control or a
 * line or paragraph separator from other text that shares those lead bytes.
 */
#include "foundation/detail/LogLineText.h"

#include <cstddef>

namespace log_text {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsC0OrDelete(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The length of the escaped multi-byte character at `i` (2 for a C1
// control, 3 for U+2028 or U+2029), or 0 for anything else.
size_t EscapedSequenceAt(const std::string& text, size_t i) {
    // The i + 1 and i + 2 bounds checks keep a truncated sequence at the end from reading past the
    // text; it is then copied as is.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        // 0xC2 followed by 0x80..0x9F encodes U+0080..U+009F, so the second byte equals the code
        // point.
        return (next >= 0x80 && next <= 0x9F) ? 2 : 0;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const unsigned char last = static_cast<unsigned char>(text[i + 2]);
        return (last == 0xA8 || last == 0xA9) ? 3 : 0;
    }
    return 0;
}

void AppendUnicodeEscape(std::string& out, unsigned codePoint) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(kHex[(codePoint >> shift) & 0x0F]);
    }
}

}  // namespace

std::string EscapeControlCharacters(const std::string& message) {
    // Nearly every line is plain: find the first byte that needs a look
    // before copying anything.
    size_t first = 0;
    while (first < message.size()) {
        const unsigned char c = static_cast<unsigned char>(message[first]);
        if (IsC0OrDelete(c) || c == 0xC2 || c == 0xE2) {
            break;
        }
        ++first;
    }
    if (first == message.size()) {
        return message;
    }
    std::string out(message, 0, first);
    out.reserve(message.size() + 16);
    for (size_t i = first; i < message.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        if (IsC0OrDelete(c)) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\x";
                    // High nibble, then low: 0x1B gives "\x1B".
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                    break;
            }
            continue;
        }
        const size_t length = EscapedSequenceAt(message, i);
        if (length == 2) {
            AppendUnicodeEscape(out, static_cast<unsigned char>(message[i + 1]));
        } else if (length == 3) {
            // E2 80 A8 gives 0x2000 + (0xA8 - 0x80) = 0x2028; A9 gives 0x2029.
            AppendUnicodeEscape(out, 0x2000u + (static_cast<unsigned char>(message[i + 2]) - 0x80u));
        } else {
            // Includes 0xC2 or 0xE2 bytes that do not start an escaped sequence.
            out.push_back(message[i]);
            continue;
        }
        // Skips the continuation bytes; the loop's ++i steps past the last one.
        i += length - 1;
    }
    return out;
}

}  // namespace log_text
