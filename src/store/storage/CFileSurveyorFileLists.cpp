// The lists a device sends before it uploads: which of its files the server
// lacks (with resume offsets), and the two-way Sync Folder exchange that
// either lists the server's files or deletes the ones the device dropped.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/XmlText.h"
#include "store/CBalancedFileList.h"
#include "store/CMediaFileList.h"
#include "store/FileSystemOps.h"
#include "store/MessageRecords.h"
#include "store/detail/BeneathOpen.h"
#include "store/detail/CResumeDownload.h"
#include "store/FileSystemTraits.h"
#include "store/FolderEntries.h"
#include "store/FolderWalk.h"
#include "store/RegularFileOpen.h"
#include "store/SafeNames.h"
#include "store/detail/StorageErrors.h"
#include "store/detail/SyncFolderDigests.h"
#include "store/UploadTmpName.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

namespace {

const char kSyncFolderName[] = "Sync Folder";
constexpr SyncPriority kDeviceListRules = static_cast<SyncPriority>(0);
constexpr SyncPriority kServerListRules = static_cast<SyncPriority>(1);

// Hidden entries and files being received are never listed or deleted:
// a temporary file is hidden, or one an earlier version left under a
// "_tmp" name and marked. The test runs on the native bytes: a stored name
// that is not valid UTF-8 must not stop the walk.
bool IsSkipped(const storage::WalkEntry& entry) {
    return fs_ops::FileIsHidden(entry.name) ||
           storage::IsLegacyUploadTmp(entry.folderFd, entry.name);
}

// The Sync Folder's files below the folder open as `folderFd` (shown as
// `folder`), relative paths starting at `relative`, each with its date,
// size and full digest. Links are neither followed nor listed, and every
// byte read comes from the entry in the folder the walk holds open. A file
// whose digest this run already read, and which has not changed since,
// is not read again (storage::CSyncFolderDigests).
bool ListSyncFolder(CBalancedFileList& out, int folderFd, const fs::path& folder,
                    const fs::path& relative) {
    storage::CSyncFolderDigests& remembered = storage::CSyncFolderDigests::Instance();
    const std::string folderKey = folder.string();
    storage::FolderDigests read;
    const auto visit = [&](const storage::WalkEntry& entry) {
        const fs::path inFolder = fs::path(entry.folder) / entry.name;
        const fs::path shown = folder / inFolder;
        if (!IsPlainText(entry.name)) {
            // A name the reply cannot carry is left out, with what lies
            // below it.
            CVRLog::LogData("IterateFilesInFolder. Left out \"" + shown.string() +
                            "\": its name holds a control character or is not UTF-8");
            return false;
        }
        if (entry.kind == storage::EEntryKind::kFolder) {
            return true;
        }
        if (entry.kind == storage::EEntryKind::kLink) {
            CVRLog::LogData("IterateFilesInFolder. Left out \"" + shown.string() +
                            "\": a symbolic link is not followed");
            return false;
        }
        if (entry.kind != storage::EEntryKind::kFile || IsSkipped(entry)) {
            return false;
        }
        const fs::path inSyncFolder = relative / inFolder;
        const std::string inWalk = inSyncFolder.string();
        struct stat info {};
        std::string digest;
        if (::fstatat(entry.folderFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            digest = remembered.Find(folderKey, inWalk, info);
        }
        if (digest.empty()) {
            std::string reason;
            const utils::CUniqueFd fd =
                storage::OpenRegularFileBeneath(entry.folderFd, entry.name, info, reason);
            if (!fd.IsValid()) {
                CVRLog::LogData("IterateFilesInFolder. Can't open " + shown.string() + ": " +
                                reason);
                return false;
            }
            if (!CFileSurveyor::CalculateSHA256(fd.Get(), shown.string(), digest, false)) {
                digest.clear();
            }
        }
        if (!digest.empty()) {
            read.emplace(inWalk, storage::CSyncFolderDigests::Describe(info, digest));
        }
        const std::string date =
            CSyncDate(static_cast<long>(info.st_mtime)).ToStr(CSyncDate::GeneralMask);
        out.AddFileToList(CBalancedFile(storage::DevicePath(inSyncFolder), date, kSyncFolderFile, 0,
                                        static_cast<unsigned long long>(info.st_size), digest,
                                        shown));
        return false;
    };
    const bool complete = storage::WalkFolderTree(folderFd, "IterateFilesInFolder", visit);
    remembered.Replace(folderKey, std::move(read));
    return complete;
}

// What a Sync Folder deletion may remove: every entry below the folder
// open as `folderFd` that is not a folder (links included, never
// followed), hidden and "_tmp" entries and hidden folders left out; their
// paths relative to the folder, below `relative`.
bool CollectDeletable(std::set<fs::path>& out, int folderFd, const fs::path& relative,
                      bool recursive) {
    return storage::WalkFolderTree(folderFd, "IterateFiles", [&](const storage::WalkEntry& entry) {
        if (IsSkipped(entry)) {
            return false;
        }
        if (recursive && entry.kind == storage::EEntryKind::kFolder) {
            return true;
        }
        out.insert(relative / entry.folder / entry.name);
        return false;
    });
}

// Opens `folder` itself, never through a link as its last element: the
// start of a walk given by path. Invalid (errno set) when it cannot.
utils::CUniqueFd OpenWalkStart(const fs::path& folder) {
    return utils::CUniqueFd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The answer to a list whose folder below the storage could not be opened
// for a reason other than its absence: 103 (logged) when the storage folder
// itself is not there, so that no reply tells the device that nothing is
// stored (a priority-1 device would delete its Sync Folder, any device
// would send everything again); else 1003 (logged as `what`).
int ListFolderFailure(const std::string& what, const fs::path& folder, int error) {
    if (error == CFileSurveyor::kStorageLostError) {
        CVRLog::LogData("Storage folder not found, " + folder.string() + " not listed");
        return result::kStorageNotFound;
    }
    CVRLog::LogData(what + folder.string() + ": " + storage::DescribeOpenError(error));
    return result::kFilesystemError;
}

// Opens the Sync Folder of `deviceFolder` below the storage folder. False
// when there is nothing to walk, `code` then the answer: 0 when it does not
// exist yet, 103 when the storage folder is not there, 1003 (logged) when
// it cannot be opened or a link is in its way.
bool OpenSyncFolder(const CFileSurveyor& surveyor, const fs::path& deviceFolder,
                    utils::CUniqueFd& folderFd, int& code) {
    if (surveyor.OpenStorageFolder(deviceFolder.filename() / kSyncFolderName, false, folderFd)) {
        return true;
    }
    code =
        errno == ENOENT
            ? result::kOk
            : ListFolderFailure("Path is not a directory: ", deviceFolder / kSyncFolderName, errno);
    return false;
}

// Opens the device folder below the storage folder into `deviceFd`. False
// when it cannot be walked, `code` then the answer: 0 when it does not exist
// yet (`deviceFd` stays invalid: nothing is stored), else as
// ListFolderFailure.
bool OpenDeviceFolder(const CFileSurveyor& surveyor, const fs::path& deviceFolder,
                      utils::CUniqueFd& deviceFd, int& code) {
    if (surveyor.OpenStorageFolder(deviceFolder.filename(), false, deviceFd)) {
        return true;
    }
    code = errno == ENOENT ? result::kOk
                           : ListFolderFailure("Path is not a directory: ", deviceFolder, errno);
    return false;
}

[[noreturn]] void ThrowWalkError(const char* what, const fs::path& folder, int error) {
    throw fs::filesystem_error(what, folder,
                               boost::system::error_code(error, boost::system::system_category()));
}

// Moves every entry of `from` that `take` accepts into `to`, keeping its
// node: a list of hundreds of thousands of entries is never held twice.
template <typename Take>
void MoveEntriesWhere(CMediaFileList& from, CMediaFileList& to, Take take) {
    for (auto it = from.begin(); it != from.end();) {
        const auto next = std::next(it);
        if (take(it->second)) {
            to.insert(to.end(), from.extract(it));
        }
        it = next;
    }
}

}  // namespace

int CFileSurveyor::CheckFileListPresence(const CSyncDevice& device, const CMediaFileList& list,
                                         CMediaFileList& missing) const {
    return CheckFileListPresence(device, CMediaFileList(list), missing);
}

int CFileSurveyor::CheckFileListPresence(const CSyncDevice& device, CMediaFileList&& list,
                                         CMediaFileList& missing) const {
    path deviceFolder;
    if (!GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("File list check error!Device name can't be a folder name");
        return result::kFilesystemError;
    }
    try {
        // Looked up through the storage folder's handle, never by path: a
        // path may lead to an empty mount point where the storage was.
        utils::CUniqueFd deviceFd;
        int code = result::kOk;
        if (!OpenDeviceFolder(*this, deviceFolder, deviceFd, code)) {
            if (code != result::kOk) {
                return code;
            }
            // Nothing is stored yet, so every file is missing, but an entry
            // that can never be uploaded is left out here as well.
            MoveEntriesWhere(list, missing, [](CMediaFile& file) {
                return CResumeDownload::IsUploadablePath(file);
            });
            return result::kOk;
        }
        const CResumeDownload resume(deviceFolder, deviceFd.Get());
        MoveEntriesWhere(list, missing,
                         [&](CMediaFile& file) { return resume.FileNeedsBackup(file); });
        return result::kOk;
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("File list check error!") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("File list check error!") + e.what());
        return result::kFilesystemError;
    }
}

int CFileSurveyor::BalanceFileList(const CSyncDevice& device, const CBalanceInfo& info,
                                   const CMediaFileList& list, CBalancedFileList& out) const {
    return BalanceFileList(device, info, CMediaFileList(list), out);
}

int CFileSurveyor::BalanceFileList(const CSyncDevice& device, const CBalanceInfo& /*info*/,
                                   CMediaFileList&& list, CBalancedFileList& out) const {
    path deviceFolder;
    if (!GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("BalanceFileList error! Text:Device name can't be a folder name");
        return result::kFilesystemError;
    }
    try {
        if (device.priority == kServerListRules) {
            const path syncFolder = deviceFolder / kSyncFolderName;
            utils::CUniqueFd folderFd;
            int code = result::kOk;
            if (!OpenSyncFolder(*this, deviceFolder, folderFd, code)) {
                return code;
            }
            return ListSyncFolder(out, folderFd.Get(), syncFolder, path())
                       ? result::kOk
                       : result::kFilesystemError;
        }
        if (device.priority != kDeviceListRules) {
            return result::kOk;
        }
        utils::CUniqueFd deviceFd;
        int code = result::kOk;
        if (!OpenDeviceFolder(*this, deviceFolder, deviceFd, code)) {
            if (code != result::kOk) {
                return code;
            }
            for (auto it = list.begin(); it != list.end(); it = list.erase(it)) {
                if (CResumeDownload::IsUploadablePath(it->second)) {
                    out.AddFileToList(CBalancedFile(std::move(it->second)));
                }
            }
            return result::kOk;
        }
        // The deletions first, while the list is whole: they never touch a
        // file it names, so what the server lacks is the same afterwards;
        // then each entry leaves the list as it is answered, so a list of
        // hundreds of thousands of entries is never held twice.
        const int removed = RemoveNonExistant(device, list);
        const CResumeDownload resume(deviceFolder, deviceFd.Get());
        for (auto it = list.begin(); it != list.end(); it = list.erase(it)) {
            if (resume.FileNeedsBackup(it->second)) {
                out.AddFileToList(CBalancedFile(std::move(it->second)));
            }
        }
        return removed;
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("BalanceFileList error! Text:") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("BalanceFileList error! Text:") + e.what());
        return result::kFilesystemError;
    }
}

int CFileSurveyor::RemoveNonExistant(const CSyncDevice& device, const CMediaFileList& list) const {
    path deviceFolder;
    if (!GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("RemoveNonExistant error!Device name can't be a folder name");
        return result::kFilesystemError;
    }
    try {
        const path syncFolder = deviceFolder / kSyncFolderName;
        utils::CUniqueFd folderFd;
        int code = result::kOk;
        if (!OpenSyncFolder(*this, deviceFolder, folderFd, code)) {
            return code;
        }
        std::set<path> onDisk;
        if (!CollectDeletable(onDisk, folderFd.Get(), path(), true)) {
            return result::kFilesystemError;
        }
        // The listed paths where the list holds them: a list of hundreds of
        // thousands of entries is not copied for the look-ups.
        const auto byPath = [](const path* a, const path* b) { return *a < *b; };
        std::set<const path*, decltype(byPath)> listed(byPath);
        // A listed file stored under another name (a name the disk does not
        // take) is kept under that name.
        const storage::FileSystemTraits traits = storage::TraitsOfFolder(folderFd.Get());
        std::set<path> listedStored;
        for (const auto& entry : list) {
            listed.insert(&entry.second.filePath);
            path stored;
            if (storage::StoredPath(path(kSyncFolderName) / entry.second.filePath, traits, stored) &&
                stored != path(kSyncFolderName) / entry.second.filePath) {
                listedStored.insert(stored.lexically_relative(kSyncFolderName));
            }
        }
        // std::set<path> orders element by element, as the deletions must go.
        // Each is removed through its folder, opened below the Sync Folder
        // without following links, so nothing swapped in meanwhile can make
        // a deletion land outside.
        path openParent;
        utils::CUniqueFd parentFd;
        for (const path& file : onDisk) {
            if (listed.count(&file) != 0 || listedStored.count(file) != 0) {
                continue;
            }
            // A file stored under another name than the device's (a case
            // twin, a name the disk refused) is kept while its name is listed.
            if (file.filename().string().find(" ~") != std::string::npos) {
                const path device = storage::DevicePath(file);
                if (listed.count(&device) != 0) {
                    continue;
                }
            }
            if (!parentFd.IsValid() || file.parent_path() != openParent) {
                openParent = file.parent_path();
                parentFd = storage::OpenFolderBeneath(folderFd.Get(), openParent.string());
            }
            if (!parentFd.IsValid() ||
                (::unlinkat(parentFd.Get(), file.filename().c_str(), 0) != 0 && errno != ENOENT)) {
                const error_code error(errno, boost::system::system_category());
                return storage::ReportFileSystemError("DeleteFile", (syncFolder / file).string(),
                                                      error, storage::EFsOperation::kDelete);
            }
        }
        return result::kOk;
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("RemoveNonExistant error!") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("RemoveNonExistant error!") + e.what());
        return result::kFilesystemError;
    }
}

void CFileSurveyor::IterateFilesInFolder(CBalancedFileList& out, const path& folder,
                                         path relative, const CSyncDevice& /*device*/) {
    const utils::CUniqueFd fd = OpenWalkStart(folder);
    if (!fd.IsValid()) {
        if (errno == ENOENT) {
            return;
        }
        ThrowWalkError("IterateFilesInFolder: can't open", folder, errno);
    }
    if (!ListSyncFolder(out, fd.Get(), folder, relative)) {
        ThrowWalkError("IterateFilesInFolder: part of the folder can't be read", folder, EIO);
    }
}
