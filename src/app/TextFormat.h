#pragma once
// Filling the "%@" places of a localised text.

#include <string>
#include <vector>

// `format` with its "%@" places filled by `args` in order, left to right.
// An argument is never searched for places itself, so a "%@" inside one
// stays as it is. Places without an argument stay; surplus arguments are
// not used.
std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args);

// `text` as UTF-8 for the user or the log: a value UTF-8 cannot carry (a
// surrogate, or above U+10FFFF) becomes '?' instead of failing.
std::string ToDisplayUtf8(const std::wstring& text);
