/*
 * Builds and recognizes the hidden, fixed-length temporary names of uploads, and moves a marked
 * earlier-form "_tmp" file over to them. AdoptLegacyUploadTmp first checks the old name with
 * IsLegacyUploadTmp, then renames without replacing and marks the file under its new name.
 */
#include "store/UploadTmpName.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>

#include "foundation/Sha256.h"
#include "store/FileSystemOps.h"
#include "store/detail/UploadMark.h"

namespace storage {

namespace {

const char kPrefix[] = ".vortansync-upload-";
// sizeof counts the terminating NUL, hence the minus one: 19 bytes, plus 24 digits makes 43.
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kDigits = 24;

}  // namespace

std::string UploadTmpName(const std::string& targetName) {
    return kPrefix + Sha256Hex(targetName.data(), targetName.size()).substr(0, kDigits);
}

bool IsUploadTmpName(const std::string& name) {
    if (name.size() != kPrefixLength + kDigits || name.compare(0, kPrefixLength, kPrefix) != 0) {
        return false;
    }
    for (size_t i = kPrefixLength; i < name.size(); ++i) {
        const char c = name[i];
        // Only lowercase hex digits pass.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string LegacyTmpName(const std::string& targetName) { return targetName + "_tmp"; }

bool IsLegacyUploadTmp(int folderFd, const std::string& name) {
    if (!fs_ops::IsTmpName(name)) {
        return false;
    }
    // O_NOFOLLOW fails the open on a link; O_NONBLOCK keeps a FIFO from blocking before S_ISREG
    // rejects it.
    const utils::CUniqueFd file(::openat(folderFd, name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    return file.IsValid() && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
           HasUploadMark(file.Get(), name);
}

bool AdoptLegacyUploadTmp(int folderFd, const std::string& targetName) {
    const std::string legacy = LegacyTmpName(targetName);
    if (!IsLegacyUploadTmp(folderFd, legacy)) {
        return false;
    }
    const std::string current = UploadTmpName(targetName);
    // RENAME_NOREPLACE fails when something already stands at the new name, leaving both files
    // untouched.
    if (::renameat2(folderFd, legacy.c_str(), folderFd, current.c_str(), RENAME_NOREPLACE) != 0) {
        return false;
    }
    const utils::CUniqueFd file(
        ::openat(folderFd, current.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The rename has already happened, so a failed open or mark still returns true.
    if (file.IsValid()) {
        (void)MarkUploadTmp(file.Get(), current);
    }
    return true;
}

}  // namespace storage
