// Start-up clean-up of the storage: partial uploads abandoned long ago. A
// device resumes an interrupted upload from its "_tmp" within days; one
// untouched for a week will not be resumed, and without this they would
// pile up for ever. A name ending in "_tmp" proves nothing (a device's
// Custom or Sync Folder file, or one the user put there, may have one), so
// only a "_tmp" carrying the mark set when this server created it is
// removed.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"
#include "foundation/UniqueFd.h"
#include "store/FileSystemOps.h"
#include "store/FolderWalk.h"
#include "store/detail/UnfinishedUploads.h"
#include "store/detail/UploadMark.h"
#include "store/UploadTmpName.h"

namespace {

constexpr time_t kAbandonedTmpSeconds = 7 * 24 * 60 * 60;

}  // namespace

void CFileSurveyor::RemoveAbandonedTmpFiles() const {
    const path storage = GetMainFolder();
    // The storage folder itself may be a link; it is resolved here, once.
    utils::CUniqueFd root(::open(storage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsValid()) {
        return;  // no storage, nothing to clean (Initialize reports it)
    }
    const time_t cutoff = ::time(nullptr) - kAbandonedTmpSeconds;
    unsigned long long removed = 0;
    unsigned long long bytes = 0;
    unsigned long long unmarked = 0;
    (void)storage::WalkFolderTree(
        root.Get(), "RemoveAbandonedTmpFiles", [&](const storage::WalkEntry& entry) {
            const bool current = storage::IsUploadTmpName(entry.name);
            if (entry.kind != storage::EEntryKind::kFile ||
                !(current || fs_ops::IsTmpName(entry.name))) {
                return true;  // every folder is looked into
            }
            struct stat info {};
            if (::fstatat(entry.folderFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode)) {
                return false;
            }
            if (info.st_mtime >= cutoff) {
                // Kept for a resume, and counted among its device's
                // unfinished uploads from the start.
                if (current) {
                    const path tmp = path(entry.folder) / entry.name;
                    storage::CUnfinishedUploads::Instance().Note(
                        tmp, storage / tmp,
                        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                            info.st_mtim.tv_nsec);
                }
                return false;
            }
            // The mark is read through the file itself, opened without
            // following a link and without blocking.
            const utils::CUniqueFd file(
                ::openat(entry.folderFd, entry.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat opened {};
            if (!file.IsValid() || ::fstat(file.Get(), &opened) != 0 ||
                opened.st_ino != info.st_ino || opened.st_dev != info.st_dev ||
                !(current || storage::HasUploadMark(file.Get(), entry.name))) {
                ++unmarked;
                return false;
            }
            const std::string shown = (storage / entry.folder / entry.name).string();
            if (::unlinkat(entry.folderFd, entry.name.c_str(), 0) != 0) {
                CVRLog::LogData("RemoveAbandonedTmpFiles: can't remove \"" + shown +
                                "\": " + std::strerror(errno) + " (ignored)");
                return false;
            }
            ++removed;
            bytes += static_cast<unsigned long long>(info.st_size);
            CVRLog::LogData("RemoveAbandonedTmpFiles: removed \"" + shown +
                            "\", untouched since " +
                            CSyncDate(static_cast<long>(info.st_mtime)).ToStr(CSyncDate::GeneralMask));
            return false;
        });
    if (removed > 0) {
        CVRLog::LogData("RemoveAbandonedTmpFiles: " + std::to_string(removed) +
                        " abandoned \"_tmp\" files removed (" + std::to_string(bytes) + " bytes)");
    }
    if (unmarked > 0) {
        CVRLog::LogData("RemoveAbandonedTmpFiles: " + std::to_string(unmarked) +
                        " old \"_tmp\" files kept: not marked as partial uploads of this server");
    }
}
