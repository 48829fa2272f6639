#pragma once
// How a message becomes the text of exactly one log line: every character
// that could end a line or drive a terminal is written as an escape, so a
// peer's body or name can never forge a line of its own.

#include <string>

namespace log_text {

// `message` with C0 controls and DEL as "\n", "\r", "\t" or "\xHH", and the
// C1 controls and the Unicode line and paragraph separators as "\uHHHH".
// Everything else, bytes that are not UTF-8 included, stays as it is.
std::string EscapeControlCharacters(const std::string& message);

}  // namespace log_text
