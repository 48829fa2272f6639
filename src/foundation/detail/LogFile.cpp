#include "foundation/detail/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/FdIo.h"

namespace log_file {

namespace {

constexpr mode_t kLogMode = 0600;

// O_NONBLOCK: a pipe at the log's path would otherwise block the open
// until someone reads it (it fails with ENXIO instead, and the line is
// lost). It changes nothing for a regular file.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// A regular file that another user made at the log's name (in a folder
// every user may write) would let that user read every line.
bool IsForeignRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid != ::geteuid();
}

}  // namespace

CLogFile::~CLogFile() {
    Close();
}

void CLogFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_path.clear();
    m_size = 0;
}

bool CLogFile::StillCurrent() {
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0 || info.st_dev != m_device ||
        info.st_ino != m_inode) {
        return false;
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool CLogFile::UsableFor(const std::string& path, Clock::time_point now) {
    if (m_fd < 0 || path != m_path) {
        return false;
    }
    if (now - m_checkedAt < kRecheckInterval) {
        return true;
    }
    if (!StillCurrent()) {
        return false;
    }
    m_checkedAt = now;
    return true;
}

bool CLogFile::Open(const std::string& path) {
    Close();
    int fd = ::open(path.c_str(), kOpenFlags | O_CREAT, kLogMode);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    // ELOOP: a symbolic link in the log's place; or another user's file.
    // Neither is the log: the name is taken back. Anything else that opens
    // (a device such as /dev/null) is written to as it is.
    const bool foreign = fd >= 0 && IsForeignRegularFile(info);
    if (foreign || (fd < 0 && errno == ELOOP)) {
        if (fd >= 0) {
            ::close(fd);
        }
        if (::unlink(path.c_str()) != 0) {
            return false;
        }
        fd = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kLogMode);
        if (fd >= 0 && ::fstat(fd, &info) != 0) {
            ::close(fd);
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    m_regular = S_ISREG(info.st_mode);
    // Files of older installations were shared with every user; the umask
    // may also have narrowed a new one. The bits are set once per open.
    if (m_regular && (info.st_mode & 07777) != kLogMode) {
        (void)::fchmod(fd, kLogMode);
    }
    m_fd = fd;
    m_path = path;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_checkedAt = Clock::now();
    return true;
}

void CLogFile::Rotate() {
    const std::string older = m_path + ".1";
    const std::string path = m_path;
    if (::rename(path.c_str(), older.c_str()) == 0) {
        (void)Open(path);
        return;
    }
    // Nowhere to move it (a read-only folder, a folder in the way): losing
    // the old lines is better than an unbounded file.
    if (::ftruncate(m_fd, 0) == 0) {
        m_size = 0;
    }
}

bool CLogFile::Append(const std::string& path, const std::string& line, std::uint64_t maxBytes,
                      Clock::time_point now) {
    if (!UsableFor(path, now)) {
        if (!Open(path)) {
            return false;
        }
    }
    if (m_regular && m_size > 0 && m_size + line.size() > maxBytes) {
        Rotate();
        if (m_fd < 0) {
            return false;
        }
    }
    if (!WriteFull(m_fd, line.data(), line.size())) {
        // A full disk or a vanished file: the next line starts over.
        Close();
        return false;
    }
    m_size += line.size();
    return true;
}

}  // namespace log_file
