#include "platform/FolderInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Readable by everyone, so that another user's start can meet the lock.
constexpr mode_t kLockFileMode = 0644;

int OpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenLockFile(const std::string& path) {
    const int fd = OpenRetrying(path, O_RDWR | O_CREAT);
    // Another user's file, or a folder this user may only read: a lock
    // needs only a descriptor open for reading.
    return fd < 0 && errno == EACCES ? OpenRetrying(path, O_RDONLY) : fd;
}

}  // namespace

CFolderInstanceLock::~CFolderInstanceLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CFolderInstanceLock::TryAcquire(const std::string& folder) {
    m_failure.clear();
    if (!m_name.TryAcquire(folder)) {
        return false;
    }
    if (m_fd >= 0) {
        return true;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // Not made yet: the name alone holds it until then.
        return true;
    }
    std::string path = folder;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += kLockFileName;
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        m_failure = "the lock file " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    // LOCK_NB: never waits, so no signal can interrupt it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            m_failure = "the lock file " + path + " cannot be locked: " + std::strerror(error);
        }
        return false;
    }
    m_fd = fd;
    return true;
}

}  // namespace platform
