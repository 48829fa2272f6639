#pragma once
// The name a file is stored under when the disk cannot hold the name the
// device sent: characters the file system refuses, a trailing dot or space,
// a reserved device name, more than 255 bytes, or the form of the server's
// own temporary files. The stored name is the same at every sync, so the
// file is uploaded once and found again by every later list, listing and
// fetch:
//
//   - each refused character becomes its full-width form (':' '：',
//     '*' '＊', '?' '？', '"' '＂', '<' '＜', '>' '＞', '|' '｜', '\' '＼'),
//     a trailing dot '．' and a trailing space the ideographic space;
//   - " ~" and 8 hexadecimal digits of the SHA-256 of the device's name go
//     before the extension, the stem cut to fit 255 bytes (a reserved name
//     is then reserved no longer).
//
// A name the disk can hold is stored as sent (files stored before keep
// their names). A stored name whose digits are the digest of its name with
// the full-width forms turned back (and not shortened) is listed under the
// device's name again.

#include <string>

#include <boost/filesystem/path.hpp>

#include "store/detail/FileSystemTraits.h"

namespace storage {

// The name `name` (one element, as the device sent it) is stored under on a
// file system of `traits`; empty when it can hold no form of it (an
// extension of more than 244 bytes). Elements "." and ".." and names with
// a control character or that are not UTF-8 are returned unchanged: the
// containment check refuses them.
std::string StoredName(const std::string& name, const FileSystemTraits& traits);

// StoredName of every element of `inDevice` but the first (the category
// folder). False when an element has no stored form.
bool StoredPath(const boost::filesystem::path& inDevice, const FileSystemTraits& traits,
                boost::filesystem::path& stored);

// The device's name of a stored name: the name the device sent when
// `stored` is a StoredName form that can be turned back, else `stored`.
std::string DeviceName(const std::string& stored);

// DeviceName of every element of `stored`.
boost::filesystem::path DevicePath(const boost::filesystem::path& stored);

}  // namespace storage
