/*
 * Builds the text of page replies. Wide text is first turned into UTF-8 by ReplyUtf8, and each
 * value is then escaped by EscapeReplyValue. CReplyRecord appends key:'value' pairs to one growing
 * string, and ReplyList wraps the records' texts in square brackets.
 */
#include "web/ReplyText.h"

#include <utf8.h>

#include <cstdint>
#include <cstdio>
#include <iterator>

std::string EscapeReplyValue(const std::string& value) {
    std::string escaped;
    // This leaves room for a few escapes beyond a plain copy; the string still grows when more are
    // needed.
    escaped.reserve(value.size() + 8);
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // These two characters could end the quoted value or swallow its closing quote, so "a'b"
        // becomes a\'b.
        if (c == '\\' || c == '\'') {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            char code[7];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string ReplyUtf8(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        const uint32_t point = static_cast<uint32_t>(c);
        // Values above U+10FFFF and surrogate halves are dropped, because utf8::append rejects
        // them.
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            continue;
        }
        utf8::append(point, std::back_inserter(out));
    }
    return out;
}

CReplyRecord& CReplyRecord::Add(const char* key, const std::string& value) {
    // The comma goes only between fields, so the first field has none.
    if (!m_fields.empty()) {
        m_fields += ',';
    }
    m_fields += key;
    m_fields += ":'";
    m_fields += EscapeReplyValue(value);
    m_fields += '\'';
    return *this;
}

CReplyRecord& CReplyRecord::Add(const char* key, const std::wstring& value) {
    return Add(key, ReplyUtf8(value));
}

std::string CReplyRecord::Text() const { return "{" + m_fields + "}"; }

std::string ReplyList(const std::vector<CReplyRecord>& records) {
    std::string text = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += records[i].Text();
    }
    return text + "]";
}
