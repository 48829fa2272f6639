#pragma once
// The web login's credentials: the value of a Basic "Authorization" header
// taken apart, and its check against the configured pair. Stateless.

#include <optional>
#include <string>

// Base64 of the standard alphabet, four characters giving three bytes; the
// decoding stops at the first '=', at the first character outside the
// alphabet and at the end, and a last group of two or three characters
// gives one or two bytes.
std::string base64_decode(const std::string& text);

// A user name and password as a browser sent them.
struct LoginPair {
    std::wstring name;
    std::wstring password;
};

// The header value without its first six characters (the scheme word
// "Basic" and its blank), decoded and split at the first ':' (later colons
// belong to the password), each half read as UTF-8 (text that is not UTF-8
// becomes empty). nullopt for a value shorter than six characters or a
// decoded text without ':'.
std::optional<LoginPair> ParseBasicCredentials(const std::string& header);

// True when `given` equals the configured pair exactly (case-sensitive,
// whole texts). A configured name or password that is empty never
// matches, nor does an empty given one. The time taken does not depend on
// where the texts differ.
bool LoginPairMatches(const LoginPair& given, const std::wstring& name,
                      const std::wstring& password);
