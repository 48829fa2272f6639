// The relocation of the whole storage folder: the checks of the folder
// asked for, a rename where both lie on one file system, the copy where
// they do not, and the undoing of every folder a failed move made.
#include "store/CFileSurveyor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"
#include "foundation/ResultCodes.h"
#include "store/CSettingsManager.h"
#include "store/FileSystemOps.h"
#include "store/detail/StorageErrors.h"
#include "store/detail/StoragePaths.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

namespace {

// "36.7 MB (36654077 bytes)": decimal units, as file managers show them,
// and the exact figure the log gives.
std::string SizeForPeople(unsigned long long bytes) {
    const char* const kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(bytes) + " bytes";
    }
    char shown[32];
    std::snprintf(shown, sizeof(shown), "%.1f %s", value, kUnits[unit]);
    return std::string(shown) + " (" + std::to_string(bytes) + " bytes)";
}

// Removes everything inside `folder`, keeping the folder itself. 0 or a
// code of the error table (logged).
int EmptyFolder(const fs::path& folder) {
    error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        // Links are removed, never followed.
        fs::remove_all(it->path(), error);
    }
    if (error) {
        return storage::ReportFileSystemError("EmptyFolder", folder.string(), error,
                                              storage::EFsOperation::kDelete);
    }
    return result::kOk;
}

// The folders a move made on the way to its target, deepest last, so that a
// move that fails removes exactly these and no folder that was there.
class CMadeFolders {
public:
    // Makes every missing folder from the first missing ancestor of
    // `folder` down to `folder` itself (mode 0777, as CreateDirectories
    // does). False (logged) when one cannot be made; those made stay listed.
    bool Make(const fs::path& folder) {
        std::vector<fs::path> missing;
        error_code error;
        for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, error));
             at = at.parent_path()) {
            missing.push_back(at);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0) {
                CVRLog::LogData("SetMainFolderPath: can't make " + it->string() + ": " +
                                std::strerror(errno));
                return false;
            }
            (void)::chmod(it->c_str(), 0777);
            m_made.push_back(*it);
        }
        return true;
    }

    // Removes what Make made, deepest first; a folder no longer empty stays
    // (logged), and so then do its parents.
    void Remove() {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
            if (::rmdir(it->c_str()) != 0 && errno != ENOENT) {
                CVRLog::LogData("SetMainFolderPath: folder made for the move not removed "
                                "(ignored): " + it->string() + ": " + std::strerror(errno));
                return;
            }
        }
        m_made.clear();
    }

private:
    std::vector<fs::path> m_made;
};

// The file system `path` lies on; 0 when it cannot be asked.
dev_t DeviceOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// True when the storage folder `current` can be renamed to `folder`: a
// real folder (not a link, whose rename would move the link and leave the
// files), not a mount point (its own file system cannot move), on the same
// file system as the folder that will hold it.
bool CanRename(const fs::path& current, const fs::path& folder) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    const dev_t device = info.st_dev;
    return device != 0 && DeviceOf(current.parent_path()) == device &&
           DeviceOf(folder.parent_path()) == device;
}

// Syncs the folders holding the entries a rename changed; false (logged)
// when one could not be synced.
bool SyncParents(const fs::path& from, const fs::path& to) {
    bool synced = true;
    for (const fs::path& parent : {from.parent_path(), to.parent_path()}) {
        if (!SyncFolder(parent.string())) {
            CVRLog::LogData("SetMainFolderPath: the folder " + parent.string() +
                            " could not be synced: " + std::strerror(errno));
            synced = false;
        }
        if (from.parent_path() == to.parent_path()) {
            break;
        }
    }
    return synced;
}

}  // namespace

int CFileSurveyor::MoveMainDirectory(const path& from, const path& to, std::string* reason) {
    unsigned long long size = 0;
    if (!fs_ops::GetDirectorySize(from, size)) {
        if (reason != nullptr) {
            *reason = "The size of " + from.string() +
                      " could not be read: an entry in it cannot be opened (the log names it).";
        }
        return 4;
    }
    error_code error;
    const fs::space_info space = fs::space(to, error);
    if (error) {
        CVRLog::LogData("MoveMainDirectory: can't read free space of " + to.string() + ": " +
                        error.message());
        if (reason != nullptr) {
            *reason = "The free space of " + to.string() + " cannot be read: " +
                      error.message() + ".";
        }
        return 4;
    }
    if (space.available < size) {
        CVRLog::LogData("MoveMainDirectory: not enough space at " + to.string() + " for " +
                        std::to_string(size) + " bytes");
        if (reason != nullptr) {
            *reason = "Not enough free space there: the storage needs " + SizeForPeople(size) +
                      ", and " + SizeForPeople(space.available) + " are free.";
        }
        return 4;
    }
    const int copied = fs_ops::CopyDirectory(from, to);
    if (copied >= 3 && reason != nullptr) {
        *reason = "An entry of the storage could not be copied (the log names it).";
    }
    return copied;
}

bool CFileSurveyor::StorageParentMissing(const std::wstring& folderText) {
    path folder;
    if (!storage::RequestedFolder(folderText, folder) || !folder.is_absolute()) {
        return false;
    }
    const path parent = path(storage::PlainSpelling(folder.string())).parent_path();
    error_code error;
    return !parent.empty() && !fs::is_directory(parent, error);
}

int CFileSurveyor::SetMainFolderPath(const std::wstring& folderText, bool makeParents) {
    SetMoveFailure(std::string());
    path asked;
    if (!storage::RequestedFolder(folderText, asked)) {
        return result::kChangePathFailed;
    }
    const path current(storage::PlainSpelling(GetMainFolder().string()));
    const path currentKey = storage::ComparableForm(current);
    if (storage::ComparableForm(asked) == currentKey) {
        return result::kOk;
    }
    // A relative storage folder would move with the working directory of
    // whichever process reads the setting next.
    if (!asked.is_absolute()) {
        CVRLog::LogData("SetMainFolderPath: refused relative folder " + asked.string());
        return result::kChangePathFailed;
    }
    // The path stored must name the folder the files went to for as long
    // as it stands: not through "." or "..", which lead elsewhere once a
    // folder on the way moves (the old storage folder, deleted at the end),
    // nor through a link, which may be changed under it.
    const path folder(storage::PlainSpelling(asked.string()));
    if (storage::HasDotElement(asked.string())) {
        CVRLog::LogData("SetMainFolderPath: refused " + asked.string() +
                        ": it holds a \".\" or \"..\" element");
        return result::kChangePathFailed;
    }
    if (storage::ComparableForm(folder) != folder) {
        CVRLog::LogData("SetMainFolderPath: refused " + folder.string() + ": it leads to " +
                        storage::ComparableForm(folder).string() + " through a link");
        return result::kChangePathFailed;
    }
    error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    const bool existed = fs::exists(status);
    if (existed && !fs::is_directory(status)) {
        CVRLog::LogData("SetMainFolderPath: refused " + folder.string() + ": not a folder");
        return result::kChangePathFailed;
    }
    if (existed && !fs::is_empty(folder, error)) {
        return result::kFolderNotEmpty;
    }
    if (fs_ops::IsParentPath(currentKey, folder)) {
        return result::kRelocateInsideStorage;
    }
    // Only the storage moves. A folder at the old path without the marker
    // is none (the empty mount point of a disk that is not mounted, a
    // folder put in its place): moving it would give the server an empty
    // storage, and deleting it would take the mount point from the disk.
    // It fails as a missing storage folder does, before anything is made.
    if (!MainFolderExists()) {
        CVRLog::LogData("SetMainFolderPath: " + current.string() +
                        " is missing or holds no storage marker; it is not the storage and is "
                        "not moved");
        SetMoveFailure("The storage folder " + current.string() +
                       " is missing (its disk not mounted, or the folder renamed or deleted), "
                       "so there is nothing to move.");
        return result::kRelocateNoSpace;
    }
    // A parent that is not there is most often a mistyped path or a disk
    // that is not mounted: made only when the user said so.
    if (!existed && !makeParents && !fs::is_directory(folder.parent_path(), error)) {
        CVRLog::LogData("SetMainFolderPath: refused " + folder.string() +
                        ": its parent folder does not exist");
        SetMoveFailure("The folder " + folder.parent_path().string() +
                       " does not exist (a mistyped path, or a disk that is not mounted).");
        return result::kRelocateNoSpace;
    }
    CMadeFolders made;
    if (!made.Make(folder.parent_path())) {
        made.Remove();
        return result::kChangePathFailed;
    }
    ForgetMainFolderHandle();

    // On one file system the folder is renamed: at once, with no space
    // needed, and a power cut finds it at one name or the other. An empty
    // folder at the target is replaced by the rename.
    if (CanRename(current, folder)) {
        if (::rename(current.c_str(), folder.c_str()) == 0) {
            const auto renameBack = [&] {
                if (::rename(folder.c_str(), current.c_str()) != 0) {
                    CVRLog::LogData("SetMainFolderPath: can't rename " + folder.string() +
                                    " back to " + current.string() + ": " +
                                    std::strerror(errno));
                    return;
                }
                if (existed) {
                    (void)::mkdir(folder.c_str(), 0777);
                }
                (void)SyncParents(folder, current);
                made.Remove();
            };
            if (!SyncParents(current, folder)) {
                renameBack();
                return result::kRelocateNoSpace;
            }
            const int saved = CSettingsManager::SaveMainFolderPath(folderText);
            if (saved != result::kOk) {
                renameBack();
                return saved;
            }
            NoteMarkedFolder(asked);
            SetMainFolder(asked);
            CSettingsManager::UpdateShellExt();
            CVRLog::LogData("SetMainFolderPath: storage folder renamed from " + current.string() +
                            " to " + folder.string());
            return result::kOk;
        }
        CVRLog::LogData("SetMainFolderPath: can't rename " + current.string() + " to " +
                        folder.string() + " (" + std::strerror(errno) + "); copying instead");
    }

    if (!existed && !made.Make(folder)) {
        made.Remove();
        return result::kChangePathFailed;
    }
    // An (empty) folder that was there before the move is the user's: a
    // failed move empties it again but leaves it in place.
    const auto undo = [&] {
        const int undone = existed ? EmptyFolder(folder) : fs_ops::DeleteDirectory(folder, true);
        if (undone != result::kOk) {
            CVRLog::LogData("SetMainFolderPath: the copy in " + folder.string() +
                            " not removed (ignored)");
        }
        made.Remove();
    };
    // 1 and 2 (no source) count as success: there is nothing to move.
    std::string reason;
    if (MoveMainDirectory(current, folder, &reason) >= 3) {
        SetMoveFailure(reason);
        undo();
        return result::kRelocateNoSpace;
    }
    // The copy carries the marker when the old folder had one; the user
    // chose this folder, so it is the storage either way. Every file and
    // folder of the copy is on the disk before the settings name it and the
    // old folder goes: a power cut after the answer finds the whole storage
    // in the folder the settings name.
    if (!WriteStorageMarker(folder)) {
        undo();
        return result::kRelocateNoSpace;
    }
    if (!SyncFileSystemOf(folder.string())) {
        CVRLog::LogData("SetMainFolderPath: the copy in " + folder.string() +
                        " could not be flushed to the disk: " + std::strerror(errno));
        undo();
        return result::kRelocateNoSpace;
    }
    const int saved = CSettingsManager::SaveMainFolderPath(folderText);
    if (saved != result::kOk) {
        undo();
        return saved;
    }
    NoteMarkedFolder(asked);
    SetMainFolder(asked);
    // Everything is copied and the settings name the new folder: a failure
    // to remove the old one leaves a stale copy, not lost data. Its removal
    // is on the disk before the answer, so a power cut does not leave the
    // space taken twice.
    if (fs_ops::DeleteDirectory(current, true) != result::kOk) {
        CVRLog::LogData("SetMainFolderPath: old storage folder not removed (ignored): " +
                        current.string());
    } else if (!SyncFolder(current.parent_path().string())) {
        CVRLog::LogData("SetMainFolderPath: the removal of " + current.string() +
                        " could not be synced (ignored): " + std::strerror(errno));
    }
    CSettingsManager::UpdateShellExt();
    return result::kOk;
}
