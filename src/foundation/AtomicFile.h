#pragma once
// Replacing a small file whole so that a crash, a full disk or an unwritable
// folder never leaves it half-written: the settings file, the hash cache and
// the registry files are all saved through here.

#include <sys/types.h>

#include <string>

// Writes `bytes` to a new temporary file beside `path` (same folder, so the
// rename stays on one file system), sets its permission bits to exactly
// `mode` (whatever the umask), flushes it to the disk, then renames it over
// `path` and flushes the folder entry.
//
// Returns true when `path` now holds exactly `bytes`. Returns false, with one
// log line naming the call, the path and the error, when any step fails; the
// temporary file is removed and whatever stood at `path` before (a file, a
// folder or nothing) is left as it was. On failure `*failure`, when given,
// holds that line's description (the call, the path and the error), for
// callers whose own diagnostics go elsewhere than the log.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                                       mode_t mode, std::string* failure = nullptr);
