/*
 * Thin wrappers over fsync, syncfs and sync_file_range, each retrying calls that a signal
 * interrupts; the descriptor-taking calls leave the caller's descriptor open, and the path-taking
 * ones open and close their own.
 */
#include "foundation/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/UniqueFd.h"

namespace {

// Loops only while the call fails with EINTR; on any other failure errno still holds that call's
// error when false is returned.
template <typename Call>
bool RetryInterruptedSync(Call call) {
    for (;;) {
        if (call() == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

bool SyncFile(int fd) {
    return RetryInterruptedSync([fd] { return ::fsync(fd); });
}

bool SyncFolder(int folderFd) {
    if (RetryInterruptedSync([folderFd] { return ::fsync(folderFd); })) {
        return true;
    }
    // Any error but EBADF is a real sync failure; EBADF is what fsync reports for an O_PATH
    // descriptor, which the reopen below works around.
    if (errno != EBADF) {
        return false;
    }
    // An O_PATH descriptor (the store reaches its folders through them)
    // cannot be synced itself; the folder it names can.
    const utils::CUniqueFd readable(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.IsValid()) {
        return false;
    }
    return RetryInterruptedSync([&readable] { return ::fsync(readable.Get()); });
}

bool SyncFolder(const std::string& folder) {
    const utils::CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.IsValid() && RetryInterruptedSync([&fd] { return ::fsync(fd.Get()); });
}

bool SyncFileSystemOf(const std::string& path) {
    // The path may name a file or a folder; syncfs then flushes the whole file system that holds
    // it, not just that entry.
    const utils::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.IsValid() && RetryInterruptedSync([&fd] { return ::syncfs(fd.Get()); });
}

void StartWriteBack(int fd, uint64_t offset, uint64_t length) {
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}
