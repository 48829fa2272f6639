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

#include "store/FileSystemTraits.h"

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

// ----- Disks that fold letter case -----
//
// Where two names that differ in case only name one file (exFAT), the
// second of them to arrive is stored as its case twin: the name with its
// digest before the extension, as above, so neither hides, replaces or
// swaps the other, and each is listed and fetched as itself.

// `stored` with its digest before the extension.
std::string CaseTwinName(const std::string& stored);

// The name, in the folder open as `folderFd`, that the file stored as
// `stored` (a StoredName) has on a disk of `traits`: its case twin when that
// exists, or when another name of other case holds `stored`'s place (read
// from the folder itself when `exact`, else taken as `stored`). `stored`
// itself everywhere else, and on every disk that keeps case apart.
std::string ResolveCase(int folderFd, const std::string& stored, const FileSystemTraits& traits,
                        bool exact);

// True when the folder open as `folderFd` holds an entry of exactly the
// name `name` (not only one that folds to it). Reads the whole folder.
bool HoldsExactName(int folderFd, const std::string& name);

}  // namespace storage
