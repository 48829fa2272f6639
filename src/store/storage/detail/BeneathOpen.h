#pragma once
// Opening paths below a folder without ever following a symbolic link on
// the way: a link planted anywhere in the storage (a device folder, a
// category folder, a sub-folder of a device's own paths, or the file
// itself) makes the open fail rather than lead outside. The kernel's
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS does this in one call;
// where it is missing, every element is opened in turn with O_NOFOLLOW.

#include <sys/types.h>

#include <string>

#include "foundation/UniqueFd.h"

namespace storage {

// Opens `relative` (elements joined by '/', no leading '/', no "..")
// below the folder open as `baseFd`, with `flags` (O_CLOEXEC and
// O_NOFOLLOW are added) and `mode` for a file it creates. A symbolic link
// as any element, the last included, fails with ELOOP; ".." or an absolute
// path fails with EXDEV. Returns the descriptor or an invalid one with
// errno set.
utils::CUniqueFd OpenBeneath(int baseFd, const std::string& relative, int flags, mode_t mode = 0);

// Opens the folder `relative` below `baseFd` (O_PATH, as a base for *at
// calls), under the same rules. With `create`, missing folders are made on
// the way with mode 0755 (exactly, whatever the umask), each one's parent
// synced so the new name survives a power cut. An empty `relative` opens
// `baseFd`'s folder itself.
utils::CUniqueFd OpenFolderBeneath(int baseFd, const std::string& relative, bool create = false);

// With true, every later open goes element by element as on a kernel
// without openat2 (set by the tests of that way; false gives openat2 back
// its turn).
void UseElementByElementOpens(bool elementByElement);

}  // namespace storage
