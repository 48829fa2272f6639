#pragma once
// Replacing a small file whole so that a crash, a full disk or an unwritable
// folder never leaves it half-written: the settings file, the hash cache and
// the registry files are all saved through here.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Takes the next piece of a file being written; false when it could not be
// written (errno set).
using AtomicFileSink = std::function<bool(const char* data, size_t length)>;
// Hands the whole contents of a file to `sink`, piece by piece; false to
// abandon the write (after logging why).
using AtomicFileFill = std::function<bool(const AtomicFileSink& sink)>;

// Writes `bytes` to a new temporary file in the folder of `path` (so the
// rename stays on one file system), sets its permission bits to exactly
// `mode` (whatever the umask), flushes it to the disk, then renames it over
// `path` and flushes the folder entry.
//
// The temporary file has no name while it is written (O_TMPFILE) where the
// file system allows it, so a process killed mid-write leaves nothing
// behind; it is given a name beside `path` ("." + the file's name + "." and
// six letters or digits) only for the rename. Elsewhere it bears that name
// from the start. A kill between the naming and the rename, or during a
// write on a file system without unnamed files, leaves such a file;
// RemoveLeftoverTemporaries removes them at the next start.
//
// Returns true when `path` now holds exactly `bytes`. Returns false, with one
// log line naming the call, the path and the error, when any step fails; the
// temporary file is removed and whatever stood at `path` before (a file, a
// folder or nothing) is left as it was. On failure `*failure`, when given,
// holds that line's description (the call, the path and the error), for
// callers whose own diagnostics go elsewhere than the log.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                                       mode_t mode, std::string* failure = nullptr);

// The same with the contents made by `fill` as they are written, so a large
// file is never held whole in memory. `fill` may be called a second time
// for the whole contents (when the unnamed file cannot be named); a false
// from it fails the write.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, mode_t mode,
                                       const AtomicFileFill& fill, std::string* failure = nullptr);

// Removes from `folder` the temporary files that writers left when their
// process ended mid-write: regular files named "." + base + "." and six
// letters or digits, for every base that `ownsBase` accepts. Each removal
// is logged; returns how many were removed. REQUIRES: no writer of those
// files runs meanwhile (the caller holds the application's instance lock).
size_t RemoveLeftoverTemporaries(const std::string& folder,
                                 const std::function<bool(std::string_view base)>& ownsBase);
