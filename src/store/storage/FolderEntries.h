#pragma once
// Operations on names inside an open folder: renaming without ever
// replacing an entry, finding a free " - Copy" name, and the words for why
// a folder below the storage could not be opened. Relative to a folder
// descriptor, none of them can be redirected by a link elsewhere on the
// folder's path.

#include <string>

#include <boost/filesystem/path.hpp>

namespace storage {

// rename(2) of `from` in `fromFd` to `to` in `toFd` that never replaces an
// existing entry (RENAME_NOREPLACE, or a check before the rename on file
// systems without it). 0 or the errno.
int RenameNoReplaceAt(int fromFd, const std::string& from, int toFd, const std::string& to);

// RenameNoReplaceAt within one folder, as a result code of the error table
// (logged with `shownFolder` joined to the names): 0, 1001, 1012, 1003.
int RenameAt(int folderFd, const std::string& from, const std::string& to,
             const boost::filesystem::path& shownFolder = boost::filesystem::path());

// The longest name, in bytes, a folder entry may have.
constexpr size_t kMaxNameBytes = 255;

// `text` inserted before the extension of `name` (fs_ops::AppendStem's
// rule). Where the result would pass kMaxNameBytes the stem is cut, at a
// character's boundary, so that the text and the extension stay whole.
std::string InsertBeforeExtension(const std::string& name, const std::string& text);

// `name` when nothing (not even a dangling link) has it in `folderFd`, else
// the first free name made by inserting " - Copy" before the extension
// again and again (InsertBeforeExtension: never longer than a name can be).
std::string UniqueNameAt(int folderFd, const std::string& name);

// The reason for a failed open below the storage folder: a symbolic link
// on the way (ELOOP, EXDEV, ENOTDIR), the storage folder not there
// (ENOMEDIUM), or the errno's own text.
std::string DescribeOpenError(int error);

}  // namespace storage
