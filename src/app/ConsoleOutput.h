#pragma once
// The executable's few words to whoever started it (the PIN, the port, the
// first administrator password). Everything else goes to the server log.

#include <string>

// Writes `line` and a newline to standard output at once (no buffering, so
// a reading test or script sees it immediately). Failures are ignored: the
// server runs on without a console.
void WriteConsoleLine(const std::string& line);
// The same on standard error.
void WriteConsoleError(const std::string& line);
