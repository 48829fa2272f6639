/*
 * Converts between UTF-8 strings and wide strings of code points through the utf8 library, reads
 * the host name, and provides find-and-replace, splitting and hex-digit helpers built on standard
 * string searching. MakeClearPath is the wide ReplaceAll with a fixed pattern and an empty
 * replacement.
 */
#include "foundation/TextHelpers.h"

#include <unistd.h>
#include <utf8.h>

#include <exception>
#include <iterator>

#include "foundation/CVRLog.h"

std::wstring utf8_to_utf16(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    std::vector<uint32_t> codePoints;
    try {
        utf8::utf8to32(text.begin(), text.end(), std::back_inserter(codePoints));
    } catch (const std::exception&) {
        // Partial output is dropped, so invalid input yields an empty result rather than a prefix.
        codePoints.clear();
        CVRLog::LogData("Can't convert to wstring from sting. " + text);
    }
    return std::wstring(codePoints.begin(), codePoints.end());
}

std::string utf16_to_utf8(const std::wstring& text) {
    std::string result;
    if (text.empty()) {
        return result;
    }
    result.reserve(text.size());
    for (const wchar_t c : text) {
        utf8::append(static_cast<uint32_t>(c), std::back_inserter(result));
    }
    return result;
}

std::wstring GetThisComputerName() {
    char buffer[1024];
    // gethostname may leave a truncated name unterminated, so the last byte is set to NUL and kept
    // out of the size passed.
    buffer[sizeof(buffer) - 1] = '\0';
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        return L"Unknown_Host_Name";
    }
    try {
        return utf8_to_utf16(std::string(buffer));
    } catch (const std::exception&) {
        return L"Unknown_Host_Name";
    }
}

std::wstring MakeClearPath(const std::wstring& path) {
    std::wstring result = path;
    ReplaceAll(result, L":nopm:", L"");
    return result;
}

namespace {

template <typename String>
void ReplaceAllImpl(String& text, const String& pattern, const String& replacement) {
    if (pattern.empty()) {
        return;
    }
    size_t position = 0;
    while ((position = text.find(pattern, position)) != String::npos) {
        text.replace(position, pattern.size(), replacement);
        // Skipping past the inserted text keeps it from being matched again: replacing "a" with
        // "aa" in "aXa" gives "aaXaa" instead of looping.
        position += replacement.size();
    }
}

}  // namespace

void ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement) {
    ReplaceAllImpl(text, pattern, replacement);
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    ReplaceAllImpl(text, pattern, replacement);
}

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter,
                                bool keepEmpty) {
    std::vector<std::wstring> parts;
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    while (true) {
        const size_t found = text.find(delimiter, start);
        // Without a further delimiter the rest of the text is the last part, so Split(L"a,,b",
        // L",", false) gives {"a","b"}, and with keepEmpty it gives {"a","","b"}.
        const std::wstring part =
            text.substr(start, found == std::wstring::npos ? std::wstring::npos : found - start);
        if (keepEmpty || !part.empty()) {
            parts.push_back(part);
        }
        if (found == std::wstring::npos) {
            break;
        }
        start = found + delimiter.size();
    }
    return parts;
}

std::vector<std::string> SplitPathElements(const std::string& path) {
    std::vector<std::string> elements;
    size_t start = 0;
    // The <= lets the text after the last '/' be taken; for "a/b/" start reaches 4 and the empty
    // tail is skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            elements.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return elements;
}

// 'C' gives 12 through the upper-case branch; any other character, including 'g', gives -1.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
