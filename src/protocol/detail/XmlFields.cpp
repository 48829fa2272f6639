/*
 * Turns attribute text into numbers and booleans, and reads and writes attributes on Boost
 * property trees, which hold an element's attributes as children of its "<xmlattr>" child. Each
 * Read* calls FindAttribute, which looks up "<xmlattr>" and then the name with FindFirstChild, and
 * passes any text found to the matching Parse*. It falls back when a step finds nothing or the
 * parse fails. Each Write* turns its value into text and calls WriteText, which reuses or appends
 * "<xmlattr>" and then the attribute itself.
 */
#include "protocol/detail/XmlFields.h"

#include <charconv>
#include <limits>

#include "foundation/TextHelpers.h"

namespace xmlfields {
namespace {

// The six characters isspace accepts in the "C" locale, checked without any locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// All-blank text trims to empty, which the parsers then reject.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// from_chars over the whole view; anything left over is a failure.
template <typename T>
std::optional<T> ParseWhole(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    T value{};
    const char* const end = digits.data() + digits.size();
    // Base 10 and the end-pointer check make "12abc" fail instead of reading 12. A value out of
    // T's range sets result_out_of_range, so "18446744073709551616" fails for a 64-bit unsigned
    // long long.
    const auto result = std::from_chars(digits.data(), end, value, 10);
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) {
    // " +5 " trims to "+5" and becomes "5", giving 5; "+-5" is refused here, because from_chars
    // would read the "-5" left after the plus.
    text = TrimBlanks(text);
    // from_chars takes '-' but not '+'; a stream reader takes both, so a
    // peer writing "+5" keeps working.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    return ParseWhole<int>(text);
}

std::optional<unsigned long long> ParseU64(std::string_view text) {
    text = TrimBlanks(text);
    // A lone "+" leaves empty text, which ParseWhole rejects.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // from_chars rejects '-' for unsigned types already; checked here too so
    // the rule does not hang on a library detail.
    if (!text.empty() && text.front() == '-') {
        return std::nullopt;
    }
    return ParseWhole<unsigned long long>(text);
}

std::optional<bool> ParseBool(std::string_view text) {
    text = TrimBlanks(text);
    // The match is exact and case-sensitive after trimming: "True" or "yes" give nullopt, and the
    // reader's fallback is used.
    if (text == "1" || text == "true") {
        return true;
    }
    if (text == "0" || text == "false") {
        return false;
    }
    return std::nullopt;
}

// Walks the children in insertion order, so with repeated names the earliest one wins.
const Tree* FindFirstChild(const Tree& parent, std::string_view name) {
    for (const auto& child : parent) {
        if (child.first == name) {
            return &child.second;
        }
    }
    return nullptr;
}

// An existing child is reused, so writing an attribute twice changes its value instead of adding a
// duplicate key.
Tree& FirstChildOrAdd(Tree& parent, const std::string& name) {
    for (auto& child : parent) {
        if (child.first == name) {
            return child.second;
        }
    }
    return AppendChild(parent, name);
}

Tree& AppendChild(Tree& parent, const std::string& name) {
    // push_back never merges equal keys; it returns an iterator to the new pair, whose child tree
    // is returned.
    return parent.push_back(Tree::value_type(name, Tree()))->second;
}

// Two lookups: the element's "<xmlattr>" child, then the named child under it; a miss at either
// step gives nullptr.
const std::string* FindAttribute(const Tree* element, std::string_view name) {
    if (element == nullptr) {
        return nullptr;
    }
    const Tree* attributes = FindFirstChild(*element, kAttributes);
    if (attributes == nullptr) {
        return nullptr;
    }
    const Tree* attribute = FindFirstChild(*attributes, name);
    return attribute == nullptr ? nullptr : &attribute->data();
}

std::string ReadText(const Tree* element, std::string_view name, const std::string& fallback) {
    const std::string* text = FindAttribute(element, name);
    // A present but empty attribute returns "", not the fallback.
    return text == nullptr ? fallback : *text;
}

std::wstring ReadWide(const Tree* element, std::string_view name, const std::wstring& fallback) {
    const std::string* text = FindAttribute(element, name);
    return text == nullptr ? fallback : utf8_to_utf16(*text);
}

int ReadInt(const Tree* element, std::string_view name, int fallback) {
    const std::string* text = FindAttribute(element, name);
    // "abc", or a value beyond int, gives the fallback just as a missing attribute does.
    return text == nullptr ? fallback : ParseInt(*text).value_or(fallback);
}

unsigned long long ReadU64(const Tree* element, std::string_view name,
                           unsigned long long fallback) {
    const std::string* text = FindAttribute(element, name);
    return text == nullptr ? fallback : ParseU64(*text).value_or(fallback);
}

bool ReadBool(const Tree* element, std::string_view name, bool fallback) {
    const std::string* text = FindAttribute(element, name);
    return text == nullptr ? fallback : ParseBool(*text).value_or(fallback);
}

void WriteText(Tree& element, const std::string& name, const std::string& value) {
    Tree& attributes = FirstChildOrAdd(element, kAttributes);
    // An existing attribute keeps its place and takes the new value; a new one goes at the end.
    FirstChildOrAdd(attributes, name).data() = value;
}

void WriteWide(Tree& element, const std::string& name, const std::wstring& value) {
    // Converted before anything is added, so a throwing value leaves no
    // half-made attribute behind.
    std::string utf8 = utf16_to_utf8(value);
    WriteText(element, name, utf8);
}

void WriteInt(Tree& element, const std::string& name, long long value) {
    // Takes long long, so a value that ReadInt cannot read back can be written; it reads as the
    // fallback.
    WriteText(element, name, std::to_string(value));
}

void WriteU64(Tree& element, const std::string& name, unsigned long long value) {
    WriteText(element, name, std::to_string(value));
}

void WriteBool(Tree& element, const std::string& name, bool value) {
    // Writes only the words, which ParseBool accepts, so a written boolean reads back the same.
    WriteText(element, name, value ? "true" : "false");
}

}  // namespace xmlfields
