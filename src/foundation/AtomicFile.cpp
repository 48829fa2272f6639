#include "foundation/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"

namespace {

void LogFailure(const char* call, const std::string& path, int error, std::string* failure) {
    const std::string description =
        std::string(call) + " failed for \"" + path + "\": " + ::strerror(error);
    CVRLog::LogData("WriteFileAtomically: " + description + "; the previous file is kept");
    if (failure != nullptr) {
        *failure = description;
    }
}

// The folder part of `path` ("." when it has none), for the fsync that makes
// the rename itself durable.
std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// Removes the temporary file unless it has been renamed into place.
class CTempFileGuard {
public:
    explicit CTempFileGuard(std::string path) : m_path(std::move(path)) {}
    ~CTempFileGuard() {
        if (!m_committed) {
            ::unlink(m_path.c_str());
        }
    }
    CTempFileGuard(const CTempFileGuard&) = delete;
    CTempFileGuard& operator=(const CTempFileGuard&) = delete;
    void Commit() { m_committed = true; }

private:
    const std::string m_path;
    bool m_committed = false;
};

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         std::string* failure) {
    // A hidden, unique sibling: listings skip names that begin with '.', and
    // two writers of the same file never share a temporary.
    const std::string folder = FolderOf(path);
    const std::string::size_type slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                          "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    utils::CUniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        LogFailure("mkostemp", path, errno, failure);
        return false;
    }
    const std::string tempPath(name.data());
    CTempFileGuard guard(tempPath);

    // mkostemp makes the file 0600; fchmod is not subject to the umask, so
    // the file gets exactly the bits asked for.
    if (::fchmod(fd.Get(), mode) != 0) {
        LogFailure("fchmod", tempPath, errno, failure);
        return false;
    }
    if (!WriteFull(fd.Get(), bytes.data(), bytes.size())) {
        LogFailure("write", tempPath, errno, failure);
        return false;
    }
    if (!SyncFile(fd.Get())) {
        LogFailure("fsync", tempPath, errno, failure);
        return false;
    }
    // close() can report a late write error on some file systems.
    if (::close(fd.Release()) != 0 && errno != EINTR) {
        LogFailure("close", tempPath, errno, failure);
        return false;
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        LogFailure("rename", path, errno, failure);
        return false;
    }
    guard.Commit();

    // The new contents are safe; a folder that cannot be flushed only risks
    // the rename on a power cut, so the failure is logged and ignored.
    if (!SyncFolder(folder)) {
        CVRLog::LogData("WriteFileAtomically: fsync of folder \"" + folder + "\" failed: " +
                        ::strerror(errno) + " (ignored)");
    }
    return true;
}
