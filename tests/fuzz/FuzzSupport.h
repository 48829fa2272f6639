#pragma once
// What every fuzz target does once before its first input: a fresh
// application folder in /tmp (VORTAN_SYNC_HOME), removed at exit, so that a
// target never writes anywhere else, and a log that goes to /dev/null so
// millions of inputs do not fill the disk with "Command Body:" lines.

#include <string>

namespace fuzz_support {

// Makes the folder, points VORTAN_SYNC_HOME and the log at it (the log at
// /dev/null) and registers its removal at exit. Safe to call more than once;
// only the first call does anything. Aborts when no folder can be made,
// since a target must not fall back to the real application folder.
void PrepareProcess();

// The folder made by PrepareProcess, with a trailing '/'.
const std::string& TemporaryHome();

// True when a side file carries `value` as it is. A value holding a
// control character or bytes that are not UTF-8 is written with U+FFFD in
// their place (tab, LF and CR as character references), so a round trip
// may change it, or merge it with another entry of the new name.
bool CarriedAsIs(const std::string& value);

}  // namespace fuzz_support
