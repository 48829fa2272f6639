#include "foundation/AtomicFile.h"

#include <dirent.h>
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
#include "foundation/SystemRandom.h"
#include "foundation/UniqueDir.h"
#include "foundation/UniqueFd.h"

namespace {

// The characters mkostemp puts in place of "XXXXXX"; named temporaries of
// both kinds use them, so one pattern finds every leftover.
constexpr char kNameCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kNameCharacterCount = sizeof(kNameCharacters) - 1;
constexpr size_t kSuffixLength = 6;
// Names drawn before giving up on naming an unnamed file; each collision is
// one in 62^6.
constexpr int kNamingAttempts = 16;

void LogFailure(const char* call, const std::string& path, int error, std::string* failure) {
    const std::string description =
        std::string(call) + " failed for \"" + path + "\": " + ::strerror(error);
    CVRLog::LogData("WriteFileAtomically: " + description + "; the previous file is kept");
    if (failure != nullptr) {
        *failure = description;
    }
}

// Where the temporary files of `path` go and what they are called: the
// folder ("." when the path has none) for O_TMPFILE and the fsync that makes
// the rename durable, and the prefix of their names (the folder part, ".",
// the file's name, ".").
struct TemporaryNames {
    std::string folder;
    std::string prefix;
};

TemporaryNames NamesFor(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    TemporaryNames names;
    if (slash == std::string::npos) {
        names.folder = ".";
        names.prefix = "." + path + ".";
    } else {
        names.folder = slash == 0 ? "/" : path.substr(0, slash);
        names.prefix = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".";
    }
    return names;
}

// Removes the named temporary file unless it has been renamed into place.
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

// Sets the mode of the temporary file, fills it and flushes it to the disk.
// False after a log line; `shown` names the file in it.
bool FillAndFlush(int fd, const std::string& shown, mode_t mode, const AtomicFileFill& fill,
                  std::string* failure) {
    // fchmod is not subject to the umask, so the file gets exactly the bits
    // asked for.
    if (::fchmod(fd, mode) != 0) {
        LogFailure("fchmod", shown, errno, failure);
        return false;
    }
    int writeError = 0;
    const AtomicFileSink sink = [fd, &writeError](const char* data, size_t length) {
        if (WriteFull(fd, data, length)) {
            return true;
        }
        writeError = errno;
        return false;
    };
    if (!fill(sink)) {
        if (writeError != 0) {
            LogFailure("write", shown, writeError, failure);
        } else if (failure != nullptr) {
            *failure = "the contents of \"" + shown + "\" could not be made";
        }
        return false;
    }
    if (!SyncFile(fd)) {
        LogFailure("fsync", shown, errno, failure);
        return false;
    }
    return true;
}

// Gives the unnamed file `fd` a fresh name beginning with `prefix`. False
// with `*error` set when it cannot be named (no /proc, or the link refused).
bool NameUnnamedFile(int fd, const std::string& prefix, std::string* name, int* error) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
        unsigned char random[kSuffixLength];
        if (!FillRandomBytes(random, sizeof(random))) {
            *error = errno;
            return false;
        }
        *name = prefix;
        for (unsigned char byte : random) {
            name->push_back(kNameCharacters[byte % kNameCharacterCount]);
        }
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            *error = errno;
            return false;
        }
    }
    *error = EEXIST;
    return false;
}

// Closes the filled temporary file, renames it over `path` and flushes the
// folder. REQUIRES: `tempPath` names the file.
bool Publish(utils::CUniqueFd fd, const std::string& tempPath, const std::string& path,
             const std::string& folder, std::string* failure) {
    CTempFileGuard guard(tempPath);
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

enum class EUnnamed { eWritten, eFailed, eUnavailable };

// The write through an unnamed temporary file. eUnavailable, having
// written nothing that stays, when the file system or the system cannot
// make or name one.
EUnnamed WriteThroughUnnamedFile(const std::string& path, const TemporaryNames& names,
                                 mode_t mode, const AtomicFileFill& fill, std::string* failure) {
    utils::CUniqueFd fd(::open(names.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.IsValid()) {
        return EUnnamed::eUnavailable;
    }
    const std::string shown = names.prefix + "(unnamed)";
    if (!FillAndFlush(fd.Get(), shown, mode, fill, failure)) {
        return EUnnamed::eFailed;  // the unnamed file goes with its descriptor
    }
    std::string tempPath;
    int error = 0;
    if (!NameUnnamedFile(fd.Get(), names.prefix, &tempPath, &error)) {
        if (error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO) {
            LogFailure("linkat", shown, error, failure);
            return EUnnamed::eFailed;
        }
        return EUnnamed::eUnavailable;
    }
    return Publish(std::move(fd), tempPath, path, names.folder, failure) ? EUnnamed::eWritten
                                                                         : EUnnamed::eFailed;
}

bool WriteThroughNamedFile(const std::string& path, const TemporaryNames& names, mode_t mode,
                           const AtomicFileFill& fill, std::string* failure) {
    // A hidden, unique sibling: listings skip names that begin with '.', and
    // two writers of the same file never share a temporary.
    std::string pattern = names.prefix + std::string(kSuffixLength, 'X');
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    utils::CUniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        LogFailure("mkostemp", path, errno, failure);
        return false;
    }
    const std::string tempPath(name.data());
    CTempFileGuard guard(tempPath);
    if (!FillAndFlush(fd.Get(), tempPath, mode, fill, failure)) {
        return false;
    }
    guard.Commit();  // Publish guards it from here on
    return Publish(std::move(fd), tempPath, path, names.folder, failure);
}

bool IsTemporarySuffix(std::string_view suffix) {
    if (suffix.size() != kSuffixLength) {
        return false;
    }
    for (char c : suffix) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         std::string* failure) {
    return WriteFileAtomically(
        path, mode,
        [&bytes](const AtomicFileSink& sink) { return sink(bytes.data(), bytes.size()); },
        failure);
}

bool WriteFileAtomically(const std::string& path, mode_t mode, const AtomicFileFill& fill,
                         std::string* failure) {
    const TemporaryNames names = NamesFor(path);
    switch (WriteThroughUnnamedFile(path, names, mode, fill, failure)) {
        case EUnnamed::eWritten:
            return true;
        case EUnnamed::eFailed:
            return false;
        case EUnnamed::eUnavailable:
            break;
    }
    return WriteThroughNamedFile(path, names, mode, fill, failure);
}

size_t RemoveLeftoverTemporaries(const std::string& folder,
                                 const std::function<bool(std::string_view base)>& ownsBase) {
    const utils::CUniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        if (errno != ENOENT) {
            CVRLog::LogData("RemoveLeftoverTemporaries: opendir failed for \"" + folder +
                            "\": " + ::strerror(errno));
        }
        return 0;
    }
    // Names first, removals after: the folder is not changed while it is
    // read.
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // ".", a base of at least one character, ".", the suffix.
        if (name.size() < kSuffixLength + 3 || name[0] != '.' ||
            name[name.size() - kSuffixLength - 1] != '.' ||
            !IsTemporarySuffix(name.substr(name.size() - kSuffixLength))) {
            continue;
        }
        if (ownsBase(name.substr(1, name.size() - kSuffixLength - 2))) {
            leftovers.emplace_back(name);
        }
    }
    const int dirFd = ::dirfd(dir.get());
    size_t removed = 0;
    for (const std::string& name : leftovers) {
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            CVRLog::LogData("RemoveLeftoverTemporaries: unlink failed for \"" + folder + "/" +
                            name + "\": " + ::strerror(errno));
            continue;
        }
        ++removed;
        CVRLog::LogData("Removed \"" + folder + "/" + name +
                        "\", left by a write that did not finish");
    }
    return removed;
}
