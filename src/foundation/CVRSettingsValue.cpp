/*
 * Keeps one setting's raw bytes: each setter replaces them with its own encoding (text as is, wide
 * text as four bytes per character, numbers as decimal text), and each getter decodes whatever
 * bytes are there.
 */
#include "foundation/CVRSettingsValue.h"

#include <cstdint>
#include <locale>
#include <sstream>

CVRSettingsValue::CVRSettingsValue(CVRSettingsNameSpace* owner, std::string name)
    : m_owner(owner), m_name(std::move(name)) {}

void CVRSettingsValue::SetStdString(const std::string& text) {
    m_bytes = text;
}

void CVRSettingsValue::SetWString(const std::wstring& text) {
    // Clearing first makes this a replacement, and an empty text leaves no bytes; L"A" becomes the
    // four bytes 0x41, 0, 0, 0.
    m_bytes.clear();
    m_bytes.reserve(text.size() * 4);
    for (wchar_t c : text) {
        const uint32_t unit = static_cast<uint32_t>(c);
        for (int shift = 0; shift < 32; shift += 8) {
            m_bytes.push_back(static_cast<char>((unit >> shift) & 0xFF));
        }
    }
}

void CVRSettingsValue::SetInt(long long number) {
    m_bytes = std::to_string(number);
}

void CVRSettingsValue::SetUnsignedInt(unsigned long long number) {
    m_bytes = std::to_string(number);
}

void CVRSettingsValue::SetBinary(const std::vector<unsigned char>& bytes) {
    m_bytes.assign(bytes.begin(), bytes.end());
}

void CVRSettingsValue::AppendBinary(const std::string& bytes) {
    m_bytes += bytes;
}

std::wstring CVRSettingsValue::ToWString() const {
    std::wstring text;
    // Rounds up so that a partial last group still yields a character: six bytes give two, the
    // second built from bytes four and five with zeros above.
    text.reserve((m_bytes.size() + 3) / 4);
    for (size_t i = 0; i < m_bytes.size(); i += 4) {
        uint32_t unit = 0;
        for (size_t k = 0; k < 4 && i + k < m_bytes.size(); ++k) {
            unit |= static_cast<uint32_t>(static_cast<unsigned char>(m_bytes[i + k])) << (8 * k);
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

bool CVRSettingsValue::ToInt(int* number) const {
    // A stream in the classic locale gives exactly the stream rules: no
    // grouping, failure on overflow, the rest after the digits ignored.
    std::istringstream in(m_bytes);
    in.imbue(std::locale::classic());
    int parsed = 0;
    in >> parsed;
    // Fails on empty bytes, no digits or overflow; "12abc" gives 12, while "3000000000" fails and
    // leaves `*number` as it was.
    if (in.fail()) {
        return false;
    }
    *number = parsed;
    return true;
}

std::vector<unsigned char> CVRSettingsValue::ToBinary() const {
    return std::vector<unsigned char>(m_bytes.begin(), m_bytes.end());
}
