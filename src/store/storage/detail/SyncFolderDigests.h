#pragma once
// The full digests of the Sync Folder files that the exchange (2008) of a
// device whose Sync Folder the server leads has read, kept for the run of
// the process, so that the next exchange of an unchanged folder reads no
// file again: each exchange lists every file with its full digest, and a
// folder of a few gigabytes took as long to read every time.
//
// A digest is used again only while the file is the same inode with the
// same size, modification time and change time, each to the nanosecond.
// The change time moves with every write and every change of the inode
// (the kernel sets it; no call can set it back), so a file rewritten in
// place and given its old modification time again is read again.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <unordered_map>

#include "foundation/AutoSection.h"

namespace storage {

// One file as it was when its digest was read.
struct RememberedDigest {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    std::string digest;
};

// The files of one Sync Folder by their path below it.
using FolderDigests = std::unordered_map<std::string, RememberedDigest>;

// Process-wide, never destroyed before the connection threads that use it.
//
// Thread-safe: every method takes m_mutex, which is never held while a
// file is read.
class CSyncFolderDigests {
public:
    static CSyncFolderDigests& Instance();

    CSyncFolderDigests(const CSyncFolderDigests&) = delete;
    CSyncFolderDigests& operator=(const CSyncFolderDigests&) = delete;

    // The digest of `folder`'s file `relative` when `info` (its lstat)
    // still describes the file it was read from; empty otherwise.
    std::string Find(const std::string& folder, const std::string& relative,
                     const struct stat& info) const;

    // What `info` describes, with its digest.
    static RememberedDigest Describe(const struct stat& info, std::string digest);

    // From now on `folder` holds `files` only: a file that is gone, or was
    // not read, is forgotten.
    void Replace(const std::string& folder, FolderDigests files);

private:
    CSyncFolderDigests() = default;

    mutable utils::CAutoSection m_mutex;
    // Guarded by m_mutex.
    std::unordered_map<std::string, FolderDigests> m_folders;
};

}  // namespace storage
