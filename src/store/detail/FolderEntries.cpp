/*
 * Renames inside folders without replacing what already stands at the target, finds a free name by
 * growing a stem, and turns errors from opening a path into text. Every name is taken relative to
 * an open folder descriptor. RenameNoReplaceAt lets the kernel refuse an existing target through
 * RENAME_NOREPLACE. Only when the file system rejects that flag does it look at both names itself
 * before a plain rename. RenameAt is the single-folder form that reports a failure through
 * ReportFileSystemError.
 */
#include "store/detail/FolderEntries.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/ResultCodes.h"
#include "store/FileSystemOps.h"
#include "store/detail/StorageErrors.h"

namespace storage {

namespace {

// True when anything at all stands at `name`, a symbolic link counting as itself rather than its
// target; any failure of fstatat, not only ENOENT, reads as a free name.
bool NameTaken(int folderFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int RenameNoReplaceAt(int fromFd, const std::string& from, int toFd, const std::string& to) {
    if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Any other error, such as EEXIST for a taken target, is the answer already; only a rejected
    // flag leads to the manual check.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: plain rename(2) would replace
    // a file (or an empty folder) at `to` silently, so look first.
    if (!NameTaken(fromFd, from)) {
        // The same answer the kernel would give for a missing source, so callers see one error
        // either way.
        return ENOENT;
    }
    if (NameTaken(toFd, to)) {
        return EEXIST;
    }
    return ::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0 ? 0 : errno;
}

int RenameAt(int folderFd, const std::string& from, const std::string& to,
             const boost::filesystem::path& shownFolder) {
    const int errorNumber = RenameNoReplaceAt(folderFd, from, folderFd, to);
    if (errorNumber == 0) {
        return result::kOk;
    }
    const boost::system::error_code error(errorNumber, boost::system::system_category());
    return ReportFileSystemError("Rename", (shownFolder / from).string() + " -> " + to, error,
                                 EFsOperation::kRename);
}

std::string UniqueNameAt(int folderFd, const std::string& name) {
    boost::filesystem::path candidate(name);
    // Each turn appends the suffix once more to the candidate as built so far, until the folder
    // holds no entry of that name.
    while (NameTaken(folderFd, candidate.string())) {
        fs_ops::AppendStem(candidate, " - Copy");
    }
    return candidate.string();
}

std::string DescribeOpenError(int error) {
    if (error == ELOOP || error == EXDEV || error == ENOTDIR) {
        return "a symbolic link (or a file) on the way is refused";
    }
    if (error == ENOMEDIUM) {
        // CFileSurveyor::kStorageLostError
        return "the storage folder is missing or holds no storage marker";
    }
    return std::strerror(error);
}

}  // namespace storage
