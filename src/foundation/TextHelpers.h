#pragma once
// Text in two forms: std::string holds UTF-8, std::wstring one 32-bit code
// point per character (UTF-32, whatever the names below say). Plus the small
// string rewriting helpers. All reentrant.

#include <string>
#include <vector>

// UTF-8 to code points. Empty for empty input, and empty plus one log line
// for input that is not valid UTF-8 (never throws a conversion error).
std::wstring utf8_to_utf16(const std::string& text);

// Code points to UTF-8. Throws utf8::invalid_code_point (a std::exception)
// for a surrogate or a value above U+10FFFF.
std::string utf16_to_utf8(const std::wstring& text);

// The host name, or "Unknown_Host_Name" when it cannot be read. A name that
// is not valid UTF-8 gives an empty text.
std::wstring GetThisComputerName();

// A copy without any ":nopm:".
std::wstring MakeClearPath(const std::wstring& path);

// Replaces every occurrence of a non-empty `pattern` in place; the search
// resumes after each inserted replacement. An empty pattern changes nothing.
void ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);
void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);

// The parts of `text` between occurrences of the whole `delimiter`. An empty
// delimiter gives the whole text as the single part.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter,
                                bool keepEmpty);

// The value of one hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), or -1.
int HexDigitValue(char c);

// The elements of a '/'-separated path in order. Empty ones (from "//" or a
// leading or trailing '/') are left out; "." and ".." are kept, for the
// caller to skip or refuse.
std::vector<std::string> SplitPathElements(const std::string& path);
