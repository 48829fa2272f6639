#pragma once
// How a storage folder text a user gave becomes a path: the checks before
// anything touches the file system, and the form in which two spellings of
// one folder compare equal.

#include <string>

#include <boost/filesystem/path.hpp>

namespace storage {

// False for a wide text holding a value that is no Unicode character.
bool WideToPath(const std::wstring& text, boost::filesystem::path& out);

// The folder a relocation is asked for, before anything touches the file
// system: false for an empty text, one that holds no Unicode, and one with
// a control character (U+0000..U+001F, U+007F; logged). A line break would
// be shown without it and the move go elsewhere than the user saw; a NUL
// would cut the path short at the first system call.
bool RequestedFolder(const std::wstring& text, boost::filesystem::path& out);

// The form two spellings of one folder share: symbolic links, "." and ".."
// resolved as far as the path exists, and no trailing separator. Falls back
// to the lexical form when the file system cannot be asked.
boost::filesystem::path ComparableForm(const boost::filesystem::path& folder);

// `folder` without trailing separators and with each run of separators
// made one ("/a//b/" is "/a/b"); nothing else changes.
std::string PlainSpelling(const std::string& folder);

// True when an element of `folder` is "." or "..": such a path names
// another folder once a folder on its way moves or goes.
bool HasDotElement(const std::string& folder);

}  // namespace storage
