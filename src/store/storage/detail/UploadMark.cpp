#include "store/detail/UploadMark.h"

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"

namespace storage {

namespace {

const char kMarkAttribute[] = "user.vortansync.upload";

// Longer than any name the store makes (255 bytes at most).
constexpr size_t kMaxMarkBytes = 512;

std::atomic<bool> g_refusalLogged{false};

}  // namespace

bool MarkUploadTmp(int fd, const std::string& name) {
    if (::fsetxattr(fd, kMarkAttribute, name.data(), name.size(), 0) == 0) {
        return true;
    }
    const int error = errno;
    if (!g_refusalLogged.exchange(true)) {
        CVRLog::LogData("Uploads: the storage's file system refuses the mark of a partial upload (" +
                        std::string(std::strerror(error)) +
                        "); such \"_tmp\" files are never removed at start-up (logged once)");
    }
    errno = error;
    return false;
}

bool HasUploadMark(int fd, const std::string& name) {
    char value[kMaxMarkBytes];
    const ssize_t size = ::fgetxattr(fd, kMarkAttribute, value, sizeof value);
    return size >= 0 && static_cast<size_t>(size) == name.size() &&
           std::memcmp(value, name.data(), name.size()) == 0;
}

bool CopyUploadMark(int fromFd, int toFd) {
    char value[kMaxMarkBytes];
    const ssize_t size = ::fgetxattr(fromFd, kMarkAttribute, value, sizeof value);
    if (size < 0) {
        // No mark, none the file system can hold, or one too long to be
        // this server's: nothing to carry.
        return true;
    }
    return ::fsetxattr(toFd, kMarkAttribute, value, static_cast<size_t>(size), 0) == 0;
}

}  // namespace storage
