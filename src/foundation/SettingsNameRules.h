#pragma once
// The characters that a name in "config.cfg" may hold. The file reader stops
// at any other character, so the store refuses to set a name outside these
// sets: a name from a device or a browser can then neither add lines to the
// file nor cut off, at the next start, everything written after it.

#include <string>

inline bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Namespace names: ASCII letters and digits.
inline bool IsNameSpaceNameChar(char c) {
    return IsAsciiLetterOrDigit(c);
}

// Value names: ASCII letters, digits and '_'.
inline bool IsValueNameChar(char c) {
    return IsAsciiLetterOrDigit(c) || c == '_';
}

// True when every character of `name` may stand in a value name (an empty
// name may: it is written as "{}" and reads back).
inline bool IsStorableValueName(const std::string& name) {
    for (char c : name) {
        if (!IsValueNameChar(c)) {
            return false;
        }
    }
    return true;
}

// True when `path`, with '\' and '/' as separators, names only namespaces
// that the file can carry. Empty segments are allowed: they name a namespace
// with an empty name, which is written as "[]" and reads back.
inline bool IsStorableNameSpacePath(const std::string& path) {
    for (char c : path) {
        if (c != '/' && c != '\\' && !IsNameSpaceNameChar(c)) {
            return false;
        }
    }
    return true;
}
