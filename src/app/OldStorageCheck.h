#pragma once
// Whether a storage folder named by the previous version's settings may be
// copied into the new application folder and then deleted. Settings are
// outside input: they may name "/", a home folder, a folder that holds the
// new application folder, or one inside it. Copying any of those would
// copy a tree into itself, and deleting it afterwards would destroy far
// more than the old storage.

#include <string>
#include <vector>

enum class OldStorageProblem {
    eNone,
    eSystemRoot,        // the old storage is "/"
    eHoldsHomeFolder,   // it is a home folder of an account, or holds one
    eHoldsNewFolder,    // it is the new application folder or holds it
    eInsideNewFolder,   // it lies inside the new application folder
};

// Checks `oldStorage` against `newFolder` and `homeFolders`. Every path must
// be absolute and have its links resolved (see ResolvedPath), so that two
// spellings of one folder compare equal.
OldStorageProblem CheckOldStorage(const std::string& oldStorage, const std::string& newFolder,
                                  const std::vector<std::string>& homeFolders);

// True when `inner` is `outer` or lies below it, element by element ("/a/bc"
// is not inside "/a/b"; a trailing '/' changes nothing).
bool IsSameOrInside(const std::string& inner, const std::string& outer);

// `path` with its links resolved as far as it exists and the rest appended
// as written, "." and ".." folded; absolute paths only. Empty when the
// existing part cannot be resolved.
std::string ResolvedPath(const std::string& path);

// The home folders of every account in the password database, resolved;
// `extra` (the running user's home) is added as well.
std::vector<std::string> AccountHomeFolders(const std::string& extra);
