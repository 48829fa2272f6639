/*
 * Walks storage trees with POSIX calls to measure, copy and remove them, and makes folders and
 * reads free space for a copy. Each walk lists a folder with ListFolder, then runs lstat on every
 * name and branches on its type, so a link is handled as a link and recursion goes only into real
 * folders. Copies create each target exclusively and set modes explicitly, so neither the umask
 * nor a name already present changes the result. Failures are logged with errno's text. The copy
 * and measure walks stop at the first failure, while removal logs it and goes on.
 */
#include "app/MigrationFileTree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "foundation/DiskSync.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"

namespace {

std::string ErrorText(int error) { return ::strerror(error); }

// Joins without doubling a slash: "/a/" and "b" give "/a/b", and so do "/a" and "b".
std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The names in `folder` except "." and "..", read whole and closed before
// the caller goes deeper. False with errno's text in `*error`.
bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* error) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        *error = ErrorText(errno);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first and only
        // a non-zero value afterwards marks a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            // Kept before closedir, which may itself change errno.
            const int failure = errno;
            ::closedir(dir);
            if (failure != 0) {
                *error = ErrorText(failure);
                return false;
            }
            return true;
        }
        if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0) {
            names->emplace_back(entry->d_name);
        }
    }
}

// The types the walks count and copy. MeasureTree skips any other type without counting it, and
// CopyTree logs it and goes on.
bool IsCarried(const struct stat& status) {
    return S_ISDIR(status.st_mode) || S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

bool SetTimes(const std::string& path, const struct stat& source) {
    // Access time first, then modification time. AT_SYMLINK_NOFOLLOW sets a link's own times
    // rather than its target's.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Copies the bytes in the kernel where it can (same file system or not),
// falling back to reads and writes where it cannot.
bool CopyBytes(int in, int out) {
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            // Null offsets make the call use and advance both descriptors' positions. It copies up
            // to 1 GiB per call and repeats until it returns 0 at the end of the input.
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (copied > 0) {
                continue;
            }
            if (copied == 0) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            // These errors mean the kernel cannot copy between this pair of files; any other error
            // is a real failure.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                return false;
            }
            // Nothing was copied by the failed call, so the plain loop below
            // goes on from the descriptors' positions.
            kernelCopy = false;
        }
        char buffer[1 << 16];
        // A negative count is a read failure and zero is the end of the input.
        const ssize_t got = ReadFull(in, buffer, sizeof(buffer));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteFull(out, buffer, static_cast<size_t>(got))) {
            return false;
        }
    }
}

bool CopyRegularFile(const std::string& from, const std::string& to, const SystemLogSink& log) {
    const auto fail = [&](int error) {
        log("File " + from + " wasn't copied. " + ErrorText(error));
        return false;
    };
    // O_NOFOLLOW makes the open fail on a link put at this name since it was listed, instead of
    // copying the link's target.
    utils::CUniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.IsValid()) {
        return fail(errno);
    }
    struct stat status;
    if (::fstat(in.Get(), &status) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(EINVAL);  // replaced by something else since it was listed
    }
    utils::CUniqueFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMigratedFileMode));
    if (!out.IsValid()) {
        return fail(errno);
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    // fchmod sets the exact mode, which the umask may have narrowed at creation. The times are set
    // last because writing the bytes moves the modification time.
    if (!CopyBytes(in.Get(), out.Get()) || ::fchmod(out.Get(), kMigratedFileMode) != 0 ||
        ::futimens(out.Get(), times) != 0) {
        // Saved before closing and unlinking, which can overwrite errno.
        const int error = errno;
        out.Reset();
        ::unlink(to.c_str());
        return fail(error);
    }
    const int fd = out.Release();
    // The close result is checked too, since close can report a failed write; a failure there
    // removes the copy as well.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(to.c_str());
        return fail(error);
    }
    return true;
}

bool CopyLink(const std::string& from, const std::string& to, const struct stat& status,
              const SystemLogSink& log) {
    // Two bytes more than the size lstat gave, because readlink adds no NUL. A 10-byte target gets
    // a 12-byte buffer, and a length of 12 means the link has since changed to a longer one, so it
    // is refused.
    std::vector<char> target(static_cast<size_t>(status.st_size) + 2);
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        log("File " + from + " wasn't copied. " + ErrorText(length < 0 ? errno : ENAMETOOLONG));
        return false;
    }
    const std::string text(target.data(), static_cast<size_t>(length));
    if (::symlink(text.c_str(), to.c_str()) != 0) {
        log("File " + from + " wasn't copied. " + ErrorText(errno));
        return false;
    }
    // A link's own times matter to nobody; failing to set them is no fault.
    (void)SetTimes(to, status);
    return true;
}

}  // namespace

bool PathExists(const std::string& path, int* error) {
    struct stat status;
    // lstat is used, so a link whose target is missing still exists. A missing path leaves 0 in
    // *error; any other failure leaves its errno.
    if (::lstat(path.c_str(), &status) == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = errno == ENOENT ? 0 : errno;
    }
    return false;
}

// Each carried entry counts once, and only regular files add bytes. A folder holding a 5-byte file
// and a sub-folder with one link gives 3 entries and 5 bytes. Links are never entered.
bool MeasureTree(const std::string& folder, TreeTotals* totals, const SystemLogSink& log) {
    std::vector<std::string> names;
    std::string error;
    if (!ListFolder(folder, &names, &error)) {
        log("Folder " + folder + " can't be read. " + error);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = Join(folder, name);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                log("File " + path + " doesn't exist");
            } else {
                log("Receiving size of " + path + " was failed. " + ErrorText(errno));
            }
            return false;
        }
        if (!IsCarried(status)) {
            continue;
        }
        ++totals->entries;
        if (S_ISREG(status.st_mode)) {
            totals->bytes += static_cast<unsigned long long>(status.st_size);
        } else if (S_ISDIR(status.st_mode) && !MeasureTree(path, totals, log)) {
            return false;
        }
    }
    return true;
}

// Recurses depth-first, making each folder before filling it. Any failure returns false at once
// and leaves the entries already copied.
bool CopyTree(const std::string& from, const std::string& to, const SystemLogSink& log) {
    std::vector<std::string> names;
    std::string error;
    if (!ListFolder(from, &names, &error)) {
        log("Folder " + from + " can't be read. " + error);
        return false;
    }
    for (const std::string& name : names) {
        const std::string source = Join(from, name);
        const std::string target = Join(to, name);
        struct stat status;
        if (::lstat(source.c_str(), &status) != 0) {
            log("File " + source + " doesn't exist");
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            // chmod after mkdir gives the exact mode whatever the umask; mkdir fails if the name
            // already exists.
            if (::mkdir(target.c_str(), kMigratedFolderMode) != 0 ||
                ::chmod(target.c_str(), kMigratedFolderMode) != 0) {
                log("Folder " + target + " wasn't created. " + ErrorText(errno));
                return false;
            }
            if (!CopyTree(source, target, log)) {
                return false;
            }
            // After the entries, whose creation moved the folder's times.
            (void)SetTimes(target, status);
        } else if (S_ISREG(status.st_mode)) {
            if (!CopyRegularFile(source, target, log)) {
                return false;
            }
        } else if (S_ISLNK(status.st_mode)) {
            if (!CopyLink(source, target, status, log)) {
                return false;
            }
        } else {
            log("File " + source + " is neither a file, a folder nor a link; not copied");
        }
    }
    return true;
}

namespace {

// Removes every entry below `folder` depth-first, unlinking links and files without following
// them. A folder on a device other than `device` is logged and left with its contents, so its
// parent's rmdir then fails and is logged too.
void RemoveBelow(const std::string& folder, dev_t device, const SystemLogSink& log) {
    std::vector<std::string> names;
    std::string error;
    if (!ListFolder(folder, &names, &error)) {
        log("Folder " + folder + " can't be read for removal. " + error);
        return;
    }
    for (const std::string& name : names) {
        const std::string path = Join(folder, name);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            continue;  // gone meanwhile
        }
        if (S_ISDIR(status.st_mode)) {
            if (status.st_dev != device) {
                log("Folder " + path + " is another file system; not removed");
                continue;
            }
            RemoveBelow(path, device, log);
            if (::rmdir(path.c_str()) != 0) {
                log("Folder " + path + " wasn't removed. " + ErrorText(errno));
            }
        } else if (::unlink(path.c_str()) != 0) {
            log("File " + path + " wasn't removed. " + ErrorText(errno));
        }
    }
}

}  // namespace

bool RemoveTree(const std::string& path, const SystemLogSink& log) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        // A path that is already missing counts as removed; any other lstat failure answers false.
        return errno == ENOENT;
    }
    if (S_ISDIR(status.st_mode)) {
        RemoveBelow(path, status.st_dev, log);
        if (::rmdir(path.c_str()) != 0) {
            log("Folder " + path + " wasn't removed. " + ErrorText(errno));
        }
    } else if (::unlink(path.c_str()) != 0) {
        log("File " + path + " wasn't removed. " + ErrorText(errno));
    }
    // The result is judged by what is left, not by the calls above, so a path removed meanwhile by
    // something else also answers true.
    return !PathExists(path);
}

// Checks each prefix that ends before a '/', then the whole path. "/a/b" tries "/a" and then
// "/a/b"; "/a//b" also yields "/a/", which is skipped.
bool MakeFolders(const std::string& folder, mode_t mode, const SystemLogSink& log) {
    std::string path;
    size_t position = 0;
    while (position != std::string::npos) {
        const size_t slash = folder.find('/', position + 1);
        path = folder.substr(0, slash);
        position = slash;
        if (path.empty() || path.back() == '/') {
            continue;  // the root, or a doubled '/'
        }
        struct stat status;
        if (::lstat(path.c_str(), &status) == 0) {
            // lstat found a name; stat follows it, so a link to a folder is accepted as a folder.
            if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                continue;  // an existing folder, or a link to one
            }
            log("Folder " + folder + " wasn't created. " + path + " is not a folder");
            return false;
        }
        // Only the folders made here get `mode`; existing ones keep theirs.
        if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0) {
            log("Folder " + folder + " wasn't created. " + ErrorText(errno));
            return false;
        }
    }
    return true;
}

// Climbs from `path` to its deepest existing ancestor. For "/data/new/store" with only "/data"
// existing, it tries "/data/new/" and then "/data/". Searching from size()-2 skips a trailing '/'.
std::optional<unsigned long long> FreeSpaceFor(const std::string& path, const SystemLogSink& log) {
    // The deepest part of the path that exists is on the file system the
    // rest will be made on.
    std::string existing = path;
    while (!existing.empty() && existing != "/" && !PathExists(existing)) {
        const size_t slash = existing.find_last_of('/', existing.size() - 2);
        existing = slash == std::string::npos ? std::string() : existing.substr(0, slash + 1);
    }
    // A relative path with no existing part falls back to the current folder.
    if (existing.empty()) {
        existing = ".";
    }
    struct statvfs info;
    if (::statvfs(existing.c_str(), &info) != 0) {
        log("Receiving free space of system was failed. " + existing + ": " + ErrorText(errno));
        return std::nullopt;
    }
    // The blocks free to unprivileged users times the fragment size.
    return static_cast<unsigned long long>(info.f_bavail) *
           static_cast<unsigned long long>(info.f_frsize);
}

bool FlushFileSystemOf(const std::string& path, const SystemLogSink& log) {
    if (!SyncFileSystemOf(path)) {
        // The log takes errno's text as the reason.
        log("Flushing " + path + " to the disk failed. " + ErrorText(errno));
        return false;
    }
    return true;
}
