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

// What a folder deeper than the walk's limit does to its result. Listings
// leave such a folder out and carry on; a walk that must see everything
// (the copy of a relocation, after which the source is deleted) is then
// incomplete.
enum class ETooDeep { kLeftOut, kIncomplete };

// Visits every entry below the folder open as `rootFd` (the descriptor is
// used, not taken), folders before their contents, in directory order; a
// folder is entered only when `visit` returns true for it (the result is
// ignored for other entries). Names "." and ".." are never visited;
// folders deeper than `maxDepth` below the root are visited but not entered
// (logged). Each level holds one descriptor while it is walked. False when
// a folder could not be opened or listed, or (with ETooDeep::kIncomplete)
// was too deep to enter (logged with `what`); the walk then goes on with
// the rest.
bool WalkFolderTree(int rootFd, const std::string& what,
                    const std::function<bool(const WalkEntry&)>& visit, int maxDepth = 64,
                    ETooDeep tooDeep = ETooDeep::kLeftOut);

}  // namespace storage
