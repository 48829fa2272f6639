// The store's file-system functions without storage manager state: folder
// creation with the system's modes, removal, rename, recursive copy and size
// walks, and the name helpers (stems, " - Copy" names, hidden and temporary
// names). None lets a file-system error escape.
#include "store/FileSystemOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <set>

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"
#include "store/FileSystemTraits.h"
#include "store/FolderEntries.h"
#include "store/FolderWalk.h"
#include "store/RegularFileOpen.h"
#include "store/SafeNames.h"
#include "store/detail/StorageErrors.h"
#include "store/detail/UploadMark.h"
#include "store/UploadTmpName.h"

namespace fs = boost::filesystem;
using boost::system::error_code;
using storage::EFsOperation;

const std::wstring fs_ops::strTmpSuffix = L"_tmp";

namespace {

// Readable by every user (the storage is the user's to browse), writable by
// this server's user only: a folder other users may write lets them plant
// links and files where devices' uploads go. Files get 0644 likewise.
constexpr fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exe | fs::perms::others_read |
                                  fs::perms::others_exe;  // 0755

// The folders one walk or copy has already entered, by canonical path. A
// symbolic link back up the tree (or two links to one folder) would
// otherwise make the walk endless or count files twice.
using VisitedFolders = std::set<fs::path>;

// True the first time the canonical form of `folder` is seen. A folder whose
// canonical form cannot be read is refused (false) with `error` set.
bool EnterFolder(const fs::path& folder, VisitedFolders& visited, error_code& error) {
    const fs::path canonical = fs::canonical(folder, error);
    if (error) {
        return false;
    }
    return visited.insert(canonical).second;
}

void LogError(const std::string& what, const fs::path& object, const error_code& error) {
    CVRLog::LogData(what + " " + object.string() + ": " + error.message());
}

// Sums the regular files below `folder`, optionally listing them. Entries
// that are neither folders nor regular files (dangling links, sockets,
// pipes) have no size and are skipped; so are all links unless
// `followLinks` (a folder the user chose, never the storage).
bool WalkFolder(const fs::path& folder, VisitedFolders& visited, unsigned long long& total,
                std::vector<std::wstring>* files, bool followLinks) {
    error_code error;
    if (!EnterFolder(folder, visited, error)) {
        if (error) {
            LogError("GetDirectorySize: can't resolve", folder, error);
            return false;
        }
        return true;  // already walked through another link
    }
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        error_code statusError;
        const fs::file_status status =
            followLinks ? fs::status(entry, statusError) : it->symlink_status(statusError);
        if (fs::is_directory(status)) {
            if (!WalkFolder(entry, visited, total, files, followLinks)) {
                return false;
            }
            continue;
        }
        if (!fs::is_regular_file(status)) {
            continue;
        }
        const uintmax_t size = fs::file_size(entry, statusError);
        if (statusError) {
            LogError("GetDirectorySize: can't read size of", entry, statusError);
            return false;
        }
        if (files != nullptr) {
            // A name that is not UTF-8 has no wide form; an empty entry
            // would reach the device as a file without a name.
            std::wstring wide = utf8_to_utf16(entry.string());
            if (wide.empty()) {
                CVRLog::LogData("GetDirectoryFilesAndSize: skipped file whose name is not UTF-8");
                continue;
            }
            files->push_back(std::move(wide));
        }
        total += size;
    }
    if (error) {
        LogError("GetDirectorySize: can't list", folder, error);
        return false;
    }
    return true;
}

// The deepest folder a device can make: an upload's folder is opened in
// one call whose path holds at most PATH_MAX bytes, so it lies at most half
// that many levels below the storage. The copy holds one descriptor per
// level; where they run out, the open fails and the copy ends with 5.
constexpr int kCopyMaxDepth = PATH_MAX / 2;

// Copies the bytes of the regular file open as `fromFd` to a new file at
// `to` (failing when anything is there), which gets mode 0644 and the
// source's last-write time. False (logged) on any failure; a partial copy
// is removed. With `carryMark` (a "_tmp" being relocated) the copy keeps
// the source's mark of a partial upload, so the start-up clean-up still
// knows it; a mark that cannot be carried only means the copy is kept for
// good.
bool CopyOpenFile(int fromFd, const struct stat& info, const fs::path& from, const fs::path& to,
                  bool carryMark = false) {
    utils::CUniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0644));
    if (!out.IsValid()) {
        CVRLog::LogData("CopyFile: " + from.string() + " -> " + to.string() + ": " +
                        std::strerror(errno));
        return false;
    }
    std::vector<char> piece(1 << 20);
    unsigned long long offset = 0;
    bool copied = true;
    for (;;) {
        const ssize_t got = ReadFullAt(fromFd, piece.data(), piece.size(), offset);
        if (got < 0 || (got > 0 && !WriteFull(out.Get(), piece.data(), static_cast<size_t>(got)))) {
            copied = false;
            break;
        }
        if (got == 0) {
            break;
        }
        offset += static_cast<unsigned long long>(got);
    }
    if (copied && carryMark && !storage::CopyUploadMark(fromFd, out.Get())) {
        CVRLog::LogData("CopyFile: " + to.string() + " lost its mark of a partial upload: " +
                        std::strerror(errno) + " (ignored)");
    }
    // Both times: exfat-fuse drops a last-write time set beside an access
    // time left as it was. The date is the one the destination can keep.
    const struct timespec times[2] = {info.st_atim, storage::KeptTimeOn(out.Get(), info.st_mtim)};
    copied = copied && ::fchmod(out.Get(), 0644) == 0 && ::futimens(out.Get(), times) == 0;
    copied = ::close(out.Release()) == 0 && copied;
    if (!copied) {
        CVRLog::LogData("CopyFile: " + from.string() + " -> " + to.string() + ": " +
                        std::strerror(errno));
        ::unlink(to.c_str());
    }
    return copied;
}

// A symbolic link in the storage is carried as the same link (its text,
// never what it points at) at `to`, with its own last-write time. False
// (logged) when it cannot be read or made.
bool CopyLink(int folderFd, const std::string& name, const fs::path& from, const fs::path& to) {
    struct stat info {};
    char text[PATH_MAX];
    const ssize_t length = ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                               ? ::readlinkat(folderFd, name.c_str(), text, sizeof text)
                               : -1;
    if (length < 0 || static_cast<size_t>(length) == sizeof text) {
        CVRLog::LogData("CopyDirectory: can't read the link " + from.string() + ": " +
                        (length < 0 ? std::strerror(errno) : "its text is too long"));
        return false;
    }
    if (::symlink(std::string(text, static_cast<size_t>(length)).c_str(), to.c_str()) != 0) {
        CVRLog::LogData("CopyDirectory: can't make the link " + to.string() + ": " +
                        std::strerror(errno));
        return false;
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        CVRLog::LogData("CopyDirectory: can't set the date of the link " + to.string() + ": " +
                        std::strerror(errno) + " (ignored)");
    }
    return true;
}

// Where `inFolder` (a path below the storage folder) is copied to on a disk
// of `traits`: below a device's category folder, names the disk refuses
// take the form uploads are stored under (store/SafeNames.h), so the
// device finds its files there as it would have after uploading them;
// device and category folders, and the server's own temporary files, keep
// their names. False when the disk takes no form of a name.
bool StoredInCopy(const fs::path& inFolder, const storage::FileSystemTraits& traits,
                  fs::path& stored) {
    stored.clear();
    int depth = 0;
    for (const fs::path& element : inFolder) {
        const std::string name = element.string();
        if (depth++ < 2 || storage::IsUploadTmpName(name)) {
            stored /= element;
            continue;
        }
        const std::string safe = storage::StoredName(name, traits);
        if (safe.empty()) {
            return false;
        }
        stored /= safe;
    }
    return true;
}

int CopyFolder(const fs::path& from, const fs::path& to) {
    error_code error;
    const fs::file_status status = fs::status(from, error);
    if (!fs::exists(status)) {
        CVRLog::LogData("CopyDirectory: Source directory does not exist! " + from.string());
        return 1;
    }
    if (!fs::is_directory(status)) {
        CVRLog::LogData("Source directory does not exist! " + from.string());
        return 2;
    }
    if (!fs_ops::CreateDirectories(to)) {
        CVRLog::LogData("Can't create destination directory " + to.string());
        return 3;
    }
    // The source itself may be a link (a storage folder may be one); below
    // it nothing is followed, so the copy holds only what is really in it.
    const utils::CUniqueFd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat destination {};
    if (!source.IsValid() || ::stat(to.c_str(), &destination) != 0) {
        CVRLog::LogData("CopyDirectory: can't open " + from.string() + ": " + std::strerror(errno));
        return 5;
    }
    // What the destination keeps of a date and which names it takes are
    // found here, in a folder, once for its file system; the copies below
    // ask it of their files.
    storage::FileSystemTraits traits;
    {
        const utils::CUniqueFd target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        traits = storage::TraitsOfFolder(target.Get());
    }
    // A relocation deletes the source once the copy succeeded, so every
    // entry must arrive: the first one that cannot be carried (a file that
    // cannot be read, a folder that cannot be listed or lies too deep, a
    // pipe or socket) ends the copy with 5.
    bool failed = false;
    const bool walked = storage::WalkFolderTree(
        source.Get(), "CopyDirectory",
        [&](const storage::WalkEntry& entry) {
            if (failed) {
                return false;
            }
            const fs::path inFolder = fs::path(entry.folder) / entry.name;
            fs::path stored;
            if (!StoredInCopy(inFolder, traits, stored)) {
                CVRLog::LogData("CopyDirectory: can't carry " + (from / inFolder).string() +
                                ": the disk of " + to.string() +
                                " refuses its name, and no form of it that it takes fits");
                failed = true;
                return false;
            }
            const fs::path target = to / stored;
            struct stat info {};
            switch (entry.kind) {
                case storage::EEntryKind::kFolder:
                    // The destination is never read as a source, so a
                    // destination inside the source cannot feed the copy
                    // its own output; nor can the copy be complete, since
                    // deleting the source would delete the copy with it
                    // (a destination reached by another path, through a
                    // bind mount, passes the callers' path checks).
                    if (::fstatat(entry.folderFd, entry.name.c_str(), &info,
                                  AT_SYMLINK_NOFOLLOW) == 0 &&
                        info.st_dev == destination.st_dev && info.st_ino == destination.st_ino) {
                        CVRLog::LogData("CopyDirectory: can't carry " +
                                        (from / inFolder).string() +
                                        ": it is the destination of the copy");
                        failed = true;
                        return false;
                    }
                    failed = !fs_ops::CreateDirectories(target);
                    return !failed;
                case storage::EEntryKind::kLink:
                    failed = !CopyLink(entry.folderFd, entry.name, from / inFolder, target);
                    return false;
                case storage::EEntryKind::kFile: {
                    std::string reason;
                    const utils::CUniqueFd file =
                        storage::OpenRegularFileBeneath(entry.folderFd, entry.name, info, reason);
                    if (!file.IsValid()) {
                        CVRLog::LogData("CopyDirectory: can't read " + (from / inFolder).string() +
                                        ": " + reason);
                        failed = true;
                        return false;
                    }
                    failed = !CopyOpenFile(file.Get(), info, from / inFolder, target,
                                           fs_ops::IsTmpName(entry.name) ||
                                               storage::IsUploadTmpName(entry.name));
                    return false;
                }
                case storage::EEntryKind::kOther:
                    // A pipe, socket or device node holds no bytes to copy,
                    // and a copy of it could block or fail for good.
                    CVRLog::LogData("CopyDirectory: can't carry " + (from / inFolder).string() +
                                    ": neither a file, a folder nor a link");
                    failed = true;
                    return false;
            }
            return false;
        },
        kCopyMaxDepth, storage::ETooDeep::kIncomplete);
    return failed || !walked ? 5 : 0;
}

}  // namespace

bool fs_ops::CreateDirectories(const path& folder) {
    error_code error;
    path existing = folder;
    while (!existing.empty() && !fs::exists(existing, error)) {
        existing = existing.parent_path();
    }
    fs::create_directories(folder, error);
    if (error) {
        LogError("CreateDirectories:", folder, error);
        return false;
    }
    if (existing == folder) {
        return true;
    }
    // The process umask would change the mode of every new folder; set 0755
    // on each folder made here, never on the one that existed already.
    for (path current = folder; !current.empty() && current != existing;
         current = current.parent_path()) {
        fs::permissions(current, kFolderMode, error);
        if (error) {
            LogError("CreateDirectories: can't set mode of", current, error);
            return false;
        }
    }
    return true;
}

int fs_ops::DeleteFile(const path& file) {
    error_code error;
    fs::remove(file, error);
    if (error) {
        return storage::ReportFileSystemError("DeleteFile", file.string(), error,
                                              EFsOperation::kDelete);
    }
    return result::kOk;
}

int fs_ops::DeleteDirectory(const path& folder, bool force) {
    error_code error;
    if (!fs::is_directory(folder, error)) {
        return result::kOk;
    }
    if (!force && !fs::is_empty(folder, error)) {
        return result::kOk;
    }
    if (error) {
        return storage::ReportFileSystemError("DeleteDirectory", folder.string(), error,
                                              EFsOperation::kDelete);
    }
    // remove_all removes symbolic links themselves and never walks into
    // their targets.
    fs::remove_all(folder, error);
    if (error) {
        return storage::ReportFileSystemError("DeleteDirectory", folder.string(), error,
                                              EFsOperation::kDelete);
    }
    return result::kOk;
}

int fs_ops::Rename(const path& from, const path& to) {
    const int errorNumber = storage::RenameNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, to.string());
    if (errorNumber == 0) {
        return result::kOk;
    }
    const error_code error(errorNumber, boost::system::system_category());
    return storage::ReportFileSystemError("Rename", from.string() + " -> " + to.string(), error,
                                          EFsOperation::kRename);
}

bool fs_ops::IsParentPath(path current, path newPath) {
    const auto elements = [](const path& p) {
        std::vector<path> parts(p.begin(), p.end());
        // One trailing separator shows up as a last "." element.
        if (parts.size() > 1 && parts.back() == ".") {
            parts.pop_back();
        }
        return parts;
    };
    const std::vector<path> currentParts = elements(current);
    const std::vector<path> newParts = elements(newPath);
    if (newParts.size() < currentParts.size()) {
        return false;
    }
    for (size_t i = 0; i < currentParts.size(); ++i) {
        if (currentParts[i] != newParts[i]) {
            return false;
        }
    }
    return true;
}

int fs_ops::CopyDirectory(const path& from, const path& to) {
    return CopyFolder(from, to);
}

bool fs_ops::CopyFile(const path& from, const path& to) {
    struct stat info {};
    std::string reason;
    const utils::CUniqueFd source =
        storage::OpenRegularFileForReading(from, info, reason, storage::EFinalLink::kRefuse);
    if (!source.IsValid()) {
        // Reading a pipe or a device would block or never end.
        CVRLog::LogData(errno == ENOENT ? "Source file does not exist! " + from.string()
                                        : "CopyFile: not copied: " + from.string() + ": " + reason);
        return false;
    }
    return CopyOpenFile(source.Get(), info, from, to);
}

bool fs_ops::GetDirectorySize(const path& folder, unsigned long long& size) {
    VisitedFolders visited;
    return WalkFolder(folder, visited, size, nullptr, false);
}

bool fs_ops::GetDirectoryFilesAndSize(const path& folder, std::vector<std::wstring>& files,
                                             unsigned long long& total) {
    VisitedFolders visited;
    return WalkFolder(folder, visited, total, &files, true);
}

bool fs_ops::GetFileSize(const path& file, unsigned long long& size) {
    error_code error;
    const uintmax_t bytes = fs::file_size(file, error);
    if (error) {
        LogError("GetFileSize:", file, error);
        size = 0;
        return false;
    }
    size = bytes;
    return true;
}

bool fs_ops::IsDirectory(const path& p) {
    error_code error;
    return fs::is_directory(p, error);
}

std::wstring fs_ops::GetFileName(const path& p) {
    const path name = p.filename();
    if (name.empty() || name == "." || name == "/") {
        return L"unknown_filename";
    }
    return utf8_to_utf16(name.string());
}

CSyncDate fs_ops::GetLastModDate(const path& file) {
    error_code error;
    const std::time_t lastWrite = fs::last_write_time(file, error);
    if (error) {
        LogError("GetLastModDate:", file, error);
        return CSyncDate();
    }
    return CSyncDate(static_cast<long>(lastWrite));
}

void fs_ops::AppendStem(path& p, path text) {
    const path extension = p.extension();
    if (extension.empty()) {
        p = path(p.string() + text.string());
        return;
    }
    const path name(p.stem().string() + text.string() + extension.string());
    p = p.parent_path() / name;
}

fs_ops::path fs_ops::GetUniqueFilePath(const path& p) {
    path candidate = p;
    error_code error;
    // symlink_status: a dangling link still occupies its name.
    while (fs::exists(fs::symlink_status(candidate, error))) {
        AppendStem(candidate, " - Copy");
    }
    return candidate;
}

bool fs_ops::FileIsHidden(const path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

bool fs_ops::IsTmpFile(std::wstring name) {
    return name.size() > strTmpSuffix.size() &&
           name.compare(name.size() - strTmpSuffix.size(), strTmpSuffix.size(), strTmpSuffix) == 0;
}

bool fs_ops::IsTmpName(const std::string& name) {
    static const std::string kSuffix = "_tmp";
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}
