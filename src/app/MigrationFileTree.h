#pragma once
// The folder-tree work of the migration: measuring, copying and removing a
// storage tree, making folders, and the free space that a copy may use.
// Trees are walked with lstat: a symbolic link is carried as a link and
// never followed, so a walk cannot leave the tree or loop; a file that is
// neither a regular file, a folder nor a link (a pipe, a socket, a device)
// is left out of every walk. A folder's entries are read whole before its
// sub-folders are entered, so a walk holds no descriptor across levels.

#include <sys/types.h>

#include <optional>
#include <string>

#include "app/SystemLogSink.h"

// Modes of what the migration makes.
inline constexpr mode_t kMigratedFolderMode = 0755;
inline constexpr mode_t kMigratedFileMode = 0644;

// What a tree holds: its entries (folders, files and links below the top)
// and the bytes of its regular files.
struct TreeTotals {
    unsigned long long entries = 0;
    unsigned long long bytes = 0;

    bool operator==(const TreeTotals& other) const {
        return entries == other.entries && bytes == other.bytes;
    }
    bool operator!=(const TreeTotals& other) const { return !(*this == other); }
};

// Adds up everything below `folder` into `*totals`. False, logged, at the
// first entry that cannot be listed or examined (`*totals` then partial).
[[nodiscard]] bool MeasureTree(const std::string& folder, TreeTotals* totals,
                               const SystemLogSink& log);

// Copies everything below `from` into the existing folder `to`, which must
// not hold any of the names: folders get kMigratedFolderMode, files
// kMigratedFileMode, and files, links and folders keep their access and
// modification times (devices compare them to decide what to upload again).
// False, logged, at the first entry that cannot be copied; what was copied
// stays, and a half-written file is removed.
[[nodiscard]] bool CopyTree(const std::string& from, const std::string& to,
                            const SystemLogSink& log);

// Removes `path` and, when it is a folder, everything below it, without
// following links and without entering another file system mounted inside.
// Failures are logged and the rest goes on. True when nothing is left at
// `path`.
bool RemoveTree(const std::string& path, const SystemLogSink& log);

// Makes `folder` and its missing parents with exactly `mode` (whatever the
// umask). True when it is a folder afterwards; false, logged, otherwise.
[[nodiscard]] bool MakeFolders(const std::string& folder, mode_t mode, const SystemLogSink& log);

// The bytes an unprivileged user may still write on the file system that
// holds `path`, or that will hold it once its missing parents are made.
// Nothing when it cannot be read (logged).
std::optional<unsigned long long> FreeSpaceFor(const std::string& path, const SystemLogSink& log);

// Flushes the file system that holds `path` to its disk. False, logged, on
// failure.
[[nodiscard]] bool FlushFileSystemOf(const std::string& path, const SystemLogSink& log);

// True when anything (a link included) exists at `path`; false also when
// it cannot be examined for another reason than its absence, with that
// reason in `*error` when given.
bool PathExists(const std::string& path, int* error = nullptr);
