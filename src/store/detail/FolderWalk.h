#pragma once
// A walk over a folder tree that never follows a symbolic link: every
// folder is entered through a descriptor opened relative to its parent with
// O_NOFOLLOW, so neither a link in the tree nor one swapped in while the
// walk runs can lead it outside. Links are reported as links, never as
// what they point to.

#include <functional>
#include <string>

namespace storage {

enum class EEntryKind { kFile, kFolder, kLink, kOther };

// One entry as the walk meets it. `folderFd` is the open folder holding it
// (valid during the call only): act on the entry relative to it (fstatat,
// openat, unlinkat) and no path lookup can be redirected.
struct WalkEntry {
    int folderFd;
    const std::string& name;
    // The folder's path below the walk's root ("" for the root itself),
    // elements joined by '/'.
    const std::string& folder;
    EEntryKind kind;
};

// Visits every entry below the folder open as `rootFd` (the descriptor is
// used, not taken), folders before their contents, in directory order; a
// folder is entered only when `visit` returns true for it (the result is
// ignored for other entries). Names "." and ".." are never visited;
// folders deeper than `maxDepth` below the root are visited but not entered
// (logged). False when a folder could not be opened or listed (logged with
// `what`); the walk then goes on with the rest.
bool WalkFolderTree(int rootFd, const std::string& what,
                    const std::function<bool(const WalkEntry&)>& visit, int maxDepth = 64);

}  // namespace storage
