#pragma once
// The store's file-system functions that need no storage manager state:
// folder creation with the system's modes, removal, rename, recursive copy
// and size walks, and the name helpers (stems, " - Copy" names, hidden and
// temporary names). Reception, listing and relocation are built from them.
// None lets a file-system error escape: failures are returned (codes of the
// error table, foundation/ResultCodes.h) and logged where they happen.
//
// Free functions, thread-safe: they keep no state of their own.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "store/CSyncDate.h"
#include "store/NameChecks.h"

namespace fs_ops {

using path = boost::filesystem::path;

// "_tmp": appended to the whole name of a file being received.
extern const std::wstring strTmpSuffix;

// Creates the folder and every missing parent, each new one with mode
// 0755. True when it exists afterwards; false on a file-system error
// (logged).
bool CreateDirectories(const path& folder);

// Removes one file or empty folder. 0 (also when nothing exists there)
// or a code of the error table: 1001, 1012, 1003.
[[nodiscard]] int DeleteFile(const path& file);

// Removes a folder with everything in it when `force` or it is empty;
// symbolic links inside are removed, never followed. Anything that is not
// a folder is left alone. 0 or a code of the error table.
[[nodiscard]] int DeleteDirectory(const path& folder, bool force);

// 0 or a code of the error table: 1001 (source missing), 1012, 1003.
[[nodiscard]] int Rename(const path& from, const path& to);

// True when `newPath` is `current` or lies inside it, compared element
// by element after dropping one trailing separator from each. Purely
// textual: callers that need the file system's view pass canonical forms.
bool IsParentPath(path current, path newPath);

// Recursive copy: 0, 1 (source missing), 2 (source not a folder),
// 3 (destination cannot be made) or 5 (some entry did not arrive).
// Below `from` nothing is followed: a symbolic link is copied as the
// same link. 0 only when every entry arrived: a file that cannot be
// read, a folder that cannot be listed or lies too deep to walk, or a
// pipe, socket or device node ends the copy with 5 (logged), whatever
// was copied until then staying at `to`.
[[nodiscard]] int CopyDirectory(const path& from, const path& to);

// One file copy, failing when `to` exists; `to` gets mode 0644 and the
// last-write time of `from`. False when `from` is missing or not a
// regular file, or on a file-system error (logged).
bool CopyFile(const path& from, const path& to);

// Adds the sizes of all files below `folder` to `size`. False when
// `folder` is not a readable folder or a sub-walk fails (logged). A
// folder reached twice through symbolic links is walked once.
bool GetDirectorySize(const path& folder, unsigned long long& size);

// The same walk, also appending every file's full path (code points). A
// file whose name is not UTF-8 is left out of both list and total.
bool GetDirectoryFilesAndSize(const path& folder, std::vector<std::wstring>& files,
                              unsigned long long& total);

// True and the file's size; on failure logs, sets 0 and returns false.
bool GetFileSize(const path& file, unsigned long long& size);

bool IsDirectory(const path& p);

// The last component as code points; "unknown_filename" when none.
std::wstring GetFileName(const path& p);

// The file's last-write time (UTC); not-a-date-time on failure (logged).
CSyncDate GetLastModDate(const path& file);

// Inserts `text` before the extension of the last component, or appends
// it when there is no extension (Boost stem/extension rules).
void AppendStem(path& p, path text);

// `p` when nothing exists there, else the first free name got by
// appending " - Copy" to the stem again and again.
path GetUniqueFilePath(const path& p);

// The last component begins with '.' and is neither "." nor "..".
bool FileIsHidden(const path& p);

// Longer than "_tmp" and ends with it (case-sensitive).
bool IsTmpFile(std::wstring name);
// The same rule on a name's own bytes, which need not be UTF-8.
bool IsTmpName(const std::string& name);

}  // namespace fs_ops
