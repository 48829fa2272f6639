/*
 * Keeps, for each Sync Folder, a map from each file's relative path to the lstat fields and digest
 * remembered for it, all behind one lock. Describe builds an entry from a stat. Replace swaps in a
 * folder's whole map at once. Find hands back the remembered digest only when every remembered
 * field still equals the new stat.
 */
#include "store/detail/SyncFolderDigests.h"

#include <utility>

namespace storage {
namespace {

// Both the seconds and the nanoseconds must match, so a change within the same second still counts
// as a change.
bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

CSyncFolderDigests& CSyncFolderDigests::Instance() {
    // Built on the first call; C++ runs this initialisation once, even when threads reach it
    // together.
    static CSyncFolderDigests digests;
    return digests;
}

std::string CSyncFolderDigests::Find(const std::string& folder, const std::string& relative,
                                     const struct stat& info) const {
    utils::CAutoLock lock(m_mutex);
    const auto files = m_folders.find(folder);
    if (files == m_folders.end()) {
        return std::string();
    }
    const auto file = files->second.find(relative);
    if (file == files->second.end()) {
        return std::string();
    }
    const RememberedDigest& was = file->second;
    const bool same = was.device == info.st_dev && was.inode == info.st_ino &&
                      was.size == info.st_size && SameTime(was.modified, info.st_mtim) &&
                      SameTime(was.changed, info.st_ctim);
    // A mismatch answers the same as a missing entry, with an empty string, so the caller reads
    // the file again.
    return same ? was.digest : std::string();
}

RememberedDigest CSyncFolderDigests::Describe(const struct stat& info, std::string digest) {
    RememberedDigest file;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = info.st_size;
    file.modified = info.st_mtim;
    file.changed = info.st_ctim;
    file.digest = std::move(digest);
    return file;
}

void CSyncFolderDigests::Replace(const std::string& folder, FolderDigests files) {
    utils::CAutoLock lock(m_mutex);
    // `files` takes the old entries, which are freed once the lock is let go.
    m_folders[folder].swap(files);
}

}  // namespace storage
