#pragma once
// Makes a message body fit for the log: the PIN of an authorisation request
// never reaches the log file, and a long body (a file list of thousands of
// entries) does not flood it. Every line that logs a received or sent body
// passes the body through here first.
//
// Stateless; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

// Bodies longer than this are logged cut.
inline constexpr size_t kMaxLoggedBodyBytes = 4096;

// The value that replaces a secret attribute's text.
inline constexpr const char kMaskedSecret[] = "****";

// `body` with the value of every "pin" attribute replaced by "****" (quoted
// with either quote; an unterminated value is masked to the end). When the
// result is longer than kMaxLoggedBodyBytes it is cut there, at a UTF-8
// character boundary, and " ... [cut, <n> bytes]" is appended, n being the
// byte count of `body`.
std::string MaskSecretsForLog(const std::string& body);

// A whole message body as it is logged: without its XML declaration (and
// the line breaks after it, as CVRLog::TrimXMLHeader drops them), then as
// MaskSecretsForLog gives it, n counting the bytes after the declaration.
// Empty when nothing follows the declaration. Reads only as much of the
// body as the log line shows.
std::string BodyForLog(std::string_view body);

// The same for a body of `bodySize` bytes of which `start` holds the first
// ones (or all): a reply sent as it is written is never whole in memory.
// The line is the whole body's when `start` holds the declaration and more
// than kMaxLoggedBodyBytes bytes after it that mask nothing.
std::string BodyForLog(std::string_view start, size_t bodySize);
