#pragma once
// The one containment check for text a device sent that becomes part of a
// path: device names and MACs become single folder or file names, relative
// paths stay below the folder they are joined to. Pure checks of the text;
// the disk is never asked. Thread-safe.

#include <string>

#include <boost/filesystem/path.hpp>

namespace fs_ops {

// True for a name usable as one folder or file name: not empty, not "."
// or "..", no '/', no control character (U+0000..U+001F, U+007F), at
// most 255 bytes in UTF-8, and only Unicode characters (valid UTF-8).
// Device names and MACs go through it.
bool IsSafeName(const std::wstring& name);
bool IsSafeName(const std::string& name);

// True for a relative path that stays inside the folder it is joined to:
// not empty, no root, no ".." element, no control character, no element
// longer than 255 bytes, and a last element that names an entry (not
// "." or empty). Apply it to the path actually built (e.g.
// CFileSurveyor::GetFilePathInDeviceFolder).
bool IsContainedRelativePath(const boost::filesystem::path& relative);

}  // namespace fs_ops
