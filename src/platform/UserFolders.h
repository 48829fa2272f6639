#pragma once
// Where a desktop user's own files live, as the XDG base directory rules
// name them.

#include <string>
#include <vector>

namespace platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the
// home folder from the password database when HOME is unset). No trailing
// '/'. Empty when no home folder is known.
std::string UserConfigFolder();

// Creates `folder` and its missing parents with `mode` (the umask may
// narrow it). True when it exists as a folder afterwards.
bool MakeFolders(const std::string& folder, unsigned mode);

// Reads the whole of `file` into `content`; false (content untouched) when
// it cannot be read.
bool ReadWholeFile(const std::string& file, std::string& content);

// The lines of `text`, each without its "\n" and a "\r" before it; a last
// line without "\n" counts, an empty text has none.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace platform
