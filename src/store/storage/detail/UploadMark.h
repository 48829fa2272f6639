#pragma once
// The mark that tells a "_tmp" file this server made for an upload from a
// file that merely has such a name. A Custom or Sync Folder file may really
// be called "draft_tmp", and a user may put one in the storage by hand;
// only a marked file is ever removed as an abandoned upload.
//
// The mark is an extended attribute of the user namespace holding the
// "_tmp"'s own name, set once when the "_tmp" is created (one system call,
// nothing per piece of the upload). It stays on the file once it is placed
// under its final name, where it matches no longer: a placed file that is
// later renamed to some "_tmp" name does not become a partial upload. Where
// the file system cannot hold the attribute there is no mark, and the file
// is never removed.

#include <string>

namespace storage {

// Marks the "_tmp" open as `fd`, named `name` in its folder. False (errno
// set) when the file system refuses the attribute; the first refusal is
// logged once for the process, the upload goes on unmarked.
bool MarkUploadTmp(int fd, const std::string& name);

// True when the file open as `fd` carries the mark made for `name`.
bool HasUploadMark(int fd, const std::string& name);

// Gives the file open as `toFd` the mark of the file open as `fromFd`,
// when that has one: a relocated "_tmp" stays a known partial upload.
// False (errno set) when a mark was there and could not be carried.
bool CopyUploadMark(int fromFd, int toFd);

}  // namespace storage
