/*
 * Makes writer output carriable by XML 1.0. MakeXml10Carriable keeps any leading declaration as
 * written and checks the rest with NeedsWork, returning the input unchanged when nothing needs
 * changing. Otherwise it copies the rest byte by byte, turning tab, LF and CR into character
 * references and every other control byte, bad UTF-8 byte, U+FFFE and U+FFFF into U+FFFD.
 * SequenceAt is the one decoder of multi-byte sequences, shared with IsPlainText.
 */
#include "foundation/XmlText.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The valid UTF-8 sequence at `i`: its length (0 for a bad, overlong or
// cut sequence, a surrogate or a value above U+10FFFF) and whether XML 1.0
// allows its character (not U+FFFE or U+FFFF).
struct Sequence {
    size_t length;
    bool allowed;
};

Sequence SequenceAt(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t value = 0;
    // Lead bytes start at 0xC2, so 0xC0 and 0xC1, which could only encode values below 0x80, and
    // the continuation bytes 0x80 to 0xBF are refused here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {0, false};
    }
    if (i + length > text.size()) {
        return {0, false};
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return {0, false};
        }
        value = (value << 6) | (next & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, and is refused.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // F4 90 80 80 decodes to 0x110000 and is refused.
    if (overlong || surrogate || value > 0x10FFFF) {
        return {0, false};
    }
    return {length, value != 0xFFFE && value != 0xFFFF};
}

// Where the values start: after the declaration's line break, whose LF is
// the writer's own and stays.
size_t BodyStart(const std::string& text) {
    // A declaration is recognised only at offset 0.
    if (text.compare(0, 5, "<?xml") != 0) {
        return 0;
    }
    const size_t end = text.find("?>");
    if (end == std::string::npos) {
        return 0;
    }
    // For "<?xml?>\n<a/>", "?>" is found at 5 and byte 7 is '\n', so the body starts at 8.
    return (end + 2 < text.size() && text[end + 2] == '\n') ? end + 3 : end + 2;
}

// Any byte below 0x20, tab and line breaks included, needs work, as does any bad or disallowed
// sequence.
bool NeedsWork(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20) {
            return true;
        }
        if (c >= 0x80) {
            const Sequence sequence = SequenceAt(text, i);
            if (!sequence.allowed) {
                return true;
            }
            i += sequence.length - 1;
        }
    }
    return false;
}

}  // namespace

std::string MakeXml10Carriable(const std::string& written) {
    const size_t start = BodyStart(written);
    if (!NeedsWork(written, start)) {
        return written;
    }
    // The declaration prefix is copied untouched.
    std::string out(written, 0, start);
    out.reserve(written.size() + 16);
    for (size_t i = start; i < written.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(written[i]);
        if (c < 0x80) {
            switch (c) {
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    if (c < 0x20) {
                        out += kReplacement;
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
                    break;
            }
            continue;
        }
        const Sequence sequence = SequenceAt(written, i);
        // One replacement per byte, then the next byte is tried on its own: a cut-off E2 82 at the
        // end gives two replacements.
        if (sequence.length == 0) {
            out += kReplacement;  // one for each byte that fits nowhere
            continue;
        }
        if (sequence.allowed) {
            out.append(written, i, sequence.length);
        } else {
            out += kReplacement;
        }
        i += sequence.length - 1;
    }
    return out;
}

// True when the text has no control byte, no DEL and no bad UTF-8 sequence; an empty text is
// plain. Unlike NeedsWork, it accepts U+FFFE and U+FFFF.
bool IsPlainText(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        if (c >= 0x80) {
            const Sequence sequence = SequenceAt(text, i);
            if (sequence.length == 0) {
                return false;
            }
            i += sequence.length - 1;
        }
    }
    return true;
}
