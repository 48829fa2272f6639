/*
 * Renames, free names and open-error text for entries of an open folder, each working through
 * descriptors relative to that folder. RenameNoReplaceAt asks the kernel for a rename that does
 * not replace, and falls back to checking both names itself. RenameAt wraps it for one folder and
 * turns the errno into a logged result code. UniqueNameAt keeps calling InsertBeforeExtension
 * until NameTaken finds no entry, so every name it offers fits kMaxNameBytes.
 */
#include "store/FolderEntries.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/ResultCodes.h"
#include "store/FileSystemOps.h"
#include "store/detail/StorageErrors.h"

namespace storage {

namespace {

// The check does not follow links, so a dangling symbolic link still counts as taking its name.
bool NameTaken(int folderFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int RenameNoReplaceAt(int fromFd, const std::string& from, int toFd, const std::string& to) {
    if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL or ENOSYS means the flag or the call itself is not available here; any other errno,
    // EEXIST among them, is the rename's own answer and is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: plain rename(2) would replace
    // a file (or an empty folder) at `to` silently, so look first.
    if (!NameTaken(fromFd, from)) {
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

std::string InsertBeforeExtension(const std::string& name, const std::string& text) {
    boost::filesystem::path whole(name);
    fs_ops::AppendStem(whole, text);
    if (whole.string().size() <= kMaxNameBytes) {
        return whole.string();
    }
    const boost::filesystem::path plain(name);
    std::string stem = plain.has_extension() ? plain.stem().string() : name;
    const std::string extension = plain.has_extension() ? plain.extension().string() : "";
    // These are the bytes left for the stem. For example, a 250-byte "x…x.jpg" with " - Copy"
    // gives 255 - 7 - 4 = 244, so the 246-byte stem is cut to 244 and the result is 255 bytes.
    const size_t room = kMaxNameBytes > text.size() + extension.size()
                            ? kMaxNameBytes - text.size() - extension.size()
                            : 0;
    size_t cut = std::min(room, stem.size());
    // Never inside a UTF-8 sequence: back to the first byte of a character.
    while (cut > 0 && cut < stem.size() &&
           (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    stem.resize(cut);
    return stem + text + extension;
}

std::string UniqueNameAt(int folderFd, const std::string& name) {
    std::string candidate = name;
    // Each round adds one more " - Copy": with "a.jpg" taken, "a - Copy.jpg" comes next, then "a -
    // Copy - Copy.jpg".
    while (NameTaken(folderFd, candidate)) {
        candidate = InsertBeforeExtension(candidate, " - Copy");
    }
    return candidate;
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
