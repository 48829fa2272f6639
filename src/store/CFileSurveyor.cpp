// The storage manager's own state: the storage folder path, the start-up
// check, device folders and the layout inside them, relocation of the whole
// storage and unlinking of a device's folder.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlText.h"
#include "store/CSettingsManager.h"
#include "store/FileSystemOps.h"
#include "store/detail/BeneathOpen.h"
#include "store/detail/FolderEntries.h"
#include "store/detail/StorageErrors.h"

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

// The storage-lost report goes up to the server core, which the store must
// not include; the core registers itself here at start.
utils::CAutoSection g_callbackSection;
std::function<void(bool)> g_storageLostCallback;
// Guarded by g_callbackSection; empty means the installation's own marker.
boost::filesystem::path g_firstRunMarker;
// Guarded by g_callbackSection: SetFirstRun was called and no Initialize
// has run since.
bool g_firstRun = false;

void ReportStorageLost(bool lost) {
    std::function<void(bool)> callback;
    {
        utils::CAutoLock lock(g_callbackSection);
        callback = g_storageLostCallback;
    }
    // Called outside the section: the receiver takes its own state lock.
    if (callback) {
        callback(lost);
    }
}

// False for a wide text holding a value that is no Unicode character.
bool WideToPath(const std::wstring& text, fs::path& out) {
    try {
        out = fs::path(utf16_to_utf8(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The folder a relocation is asked for, before anything touches the file
// system: false for an empty text, one that holds no Unicode, and one with
// a control character (U+0000..U+001F, U+007F). A line break would be
// shown without it and the move go elsewhere than the user saw; a NUL
// would cut the path short at the first system call.
bool RequestedFolder(const std::wstring& text, fs::path& out) {
    fs::path folder;
    if (text.empty() || !WideToPath(text, folder)) {
        return false;
    }
    if (!IsPlainText(folder.string())) {
        CVRLog::LogData("Storage folder refused: its name holds a control character");
        return false;
    }
    out = std::move(folder);
    return true;
}

// The form two spellings of one folder share: symbolic links, "." and ".."
// resolved as far as the path exists, and no trailing separator. Falls back
// to the lexical form when the file system cannot be asked.
fs::path ComparableForm(const fs::path& folder) {
    error_code error;
    fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) {
        resolved = folder.lexically_normal();
    }
    std::string text = resolved.string();
    for (;;) {
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    return fs::path(text);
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

}  // namespace

CFileSurveyor* CFileSurveyor::Instance() {
    static CFileSurveyor instance;
    return &instance;
}

CFileSurveyor::CFileSurveyor() {
    const std::wstring stored = CSettingsManager::RetrieveMainFolderPath();
    if (!WideToPath(stored, m_mainFolder) || m_mainFolder.empty()) {
        CVRLog::LogData("CFileSurveyor: stored storage folder unusable, using the default");
        (void)WideToPath(GetDefaultMainFolderPathW(), m_mainFolder);
    }
}

void CFileSurveyor::SetStorageLostCallback(std::function<void(bool)> callback) {
    utils::CAutoLock lock(g_callbackSection);
    g_storageLostCallback = std::move(callback);
}

void CFileSurveyor::SetFirstRunMarkerPath(const path& marker) {
    utils::CAutoLock lock(g_callbackSection);
    g_firstRunMarker = marker;
}

void CFileSurveyor::SetFirstRun() {
    utils::CAutoLock lock(g_callbackSection);
    g_firstRun = true;
}

CFileSurveyor::path CFileSurveyor::FirstRunMarker() {
    utils::CAutoLock lock(g_callbackSection);
    return g_firstRunMarker.empty() ? path(GetFirstRunMarkerPath()) : g_firstRunMarker;
}

bool CFileSurveyor::RemoveFirstRunMarker(const char* caller) {
    const path marker = FirstRunMarker();
    error_code error;
    if (!fs::exists(marker, error)) {
        return false;
    }
    if (fs_ops::DeleteFile(marker) != result::kOk) {
        CVRLog::LogData(std::string(caller) +
                        ": first-run marker not removed (ignored): " + marker.string());
    }
    return true;
}

void CFileSurveyor::ForgetFirstRunMarker() {
    if (RemoveFirstRunMarker("Start")) {
        CVRLog::LogData("Start: a first-run marker was left at " + FirstRunMarker().string() +
                        ", but this application folder has had its first run; it is removed "
                        "and makes no storage folder");
    }
}

bool CFileSurveyor::TakeFirstRun() {
    bool firstRun = false;
    {
        utils::CAutoLock lock(g_callbackSection);
        firstRun = std::exchange(g_firstRun, false);
    }
    return RemoveFirstRunMarker("Initialize") || firstRun;
}

void CFileSurveyor::Initialize() {
    const path folder = GetMainFolder();
    if (TakeFirstRun()) {
        if (!fs_ops::CreateDirectories(folder) || !AdoptStorageFolder(folder)) {
            CVRLog::LogData("Initialize: can't create storage folder " + folder.string());
        }
        return;
    }
    if (MainFolderExists()) {
        NoteMarkedFolder(folder);
    } else if (!AdoptAtFirstStart(folder)) {
        ReportStorageLost(true);
        return;
    }
    RemoveAbandonedTmpFiles();
}

bool CFileSurveyor::AdoptAtFirstStart(const path& folder) {
    error_code error;
    if (!fs::is_directory(folder, error)) {
        CVRLog::LogData("Initialize: storage folder not found: " + folder.string());
        return false;
    }
    if (fs::is_empty(folder, error) || error) {
        // An unmounted disk leaves exactly this at its mount point.
        CVRLog::LogData("Initialize: storage folder " + folder.string() +
                        " is empty and holds no storage marker; not taken for the storage");
        return false;
    }
    if (CSettingsManager::RetrieveMarkedFolderPath() == GetMainFolderPathWStr()) {
        CVRLog::LogData("Initialize: storage folder " + folder.string() +
                        " has lost its storage marker; not taken for the storage");
        return false;
    }
    CVRLog::LogData("Initialize: storage folder " + folder.string() +
                    " has no storage marker yet; it gets one at its first start");
    return AdoptStorageFolder(folder);
}

bool CFileSurveyor::AdoptStorageFolder(const path& folder) const {
    if (!WriteStorageMarker(folder)) {
        return false;
    }
    NoteMarkedFolder(folder);
    return true;
}

void CFileSurveyor::NoteMarkedFolder(const path& folder) const {
    const std::wstring wide = utf8_to_utf16(folder.string());
    if (CSettingsManager::RetrieveMarkedFolderPath() != wide &&
        CSettingsManager::SaveMarkedFolderPath(wide) != result::kOk) {
        // Only the next start's judgement of a folder without the marker
        // depends on it.
        CVRLog::LogData("Storage folder " + folder.string() +
                        " not recorded as marked in the settings (ignored)");
    }
}

bool CFileSurveyor::MainFolderExists() const {
    const path folder = GetMainFolder();
    struct stat found {};
    const bool exists =
        ::stat(folder.c_str(), &found) == 0 && S_ISDIR(found.st_mode) && HoldsStorageMarker(folder);
    utils::CAutoLock lock(m_section);
    if (m_mainFolderHandle) {
        // Asked at every handshake: the cheapest moment to notice that the
        // folder at the path is no longer the one held open.
        struct stat held {};
        if (!exists || ::fstat(m_mainFolderHandle->Get(), &held) != 0 ||
            held.st_dev != found.st_dev || held.st_ino != found.st_ino) {
            m_mainFolderHandle.reset();
        }
    }
    return exists;
}

int CFileSurveyor::RecreateMainFolder() {
    ForgetMainFolderHandle();
    const path folder = GetMainFolder();
    const bool made = fs_ops::CreateDirectories(folder) && AdoptStorageFolder(folder);
    return made ? result::kOk : result::kFailed;
}

CFileSurveyor::FolderHandle CFileSurveyor::MainFolderHandle() const {
    utils::CAutoLock lock(m_section);
    if (!m_mainFolderHandle) {
        // Followed, once: the storage folder may itself be a link.
        utils::CUniqueFd fd(::open(m_mainFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat marker {};
        if (!fd.IsValid()) {
            if (errno == ENOENT || errno == ENOTDIR) {
                errno = kStorageLostError;
            }
            return nullptr;
        }
        if (::fstatat(fd.Get(), kStorageMarkerName, &marker, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(marker.st_mode)) {
            errno = kStorageLostError;
            return nullptr;
        }
        m_mainFolderHandle = std::make_shared<const utils::CUniqueFd>(std::move(fd));
    }
    return m_mainFolderHandle;
}

void CFileSurveyor::ForgetMainFolderHandle() const {
    utils::CAutoLock lock(m_section);
    m_mainFolderHandle.reset();
}

bool CFileSurveyor::OpenStorageFolder(const path& relative, bool create,
                                      utils::CUniqueFd& folder) const {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const FolderHandle root = MainFolderHandle();
        if (!root) {
            return false;
        }
        folder = storage::OpenFolderBeneath(root->Get(), relative.string(), create);
        if (folder.IsValid()) {
            return true;
        }
        // ENOENT may mean a storage folder deleted and made again since its
        // handle was opened: once more, from a fresh handle.
        if (errno != ENOENT || attempt == 1) {
            break;
        }
        const int error = errno;
        ForgetMainFolderHandle();
        errno = error;
    }
    return false;
}

CFileSurveyor::path CFileSurveyor::GetMainFolder() const {
    utils::CAutoLock lock(m_section);
    return m_mainFolder;
}

void CFileSurveyor::SetMainFolder(const path& folder) {
    utils::CAutoLock lock(m_section);
    m_mainFolder = folder;
    m_mainFolderHandle.reset();
}

std::wstring CFileSurveyor::GetMainFolderPathWStr() const {
    return utf8_to_utf16(GetMainFolder().string());
}

bool CFileSurveyor::IsMainFolder(const std::wstring& folderText) const {
    path folder;
    if (!RequestedFolder(folderText, folder)) {
        return false;
    }
    return ComparableForm(folder) == ComparableForm(GetMainFolder());
}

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

std::string CFileSurveyor::LastMoveFailure() const {
    utils::CAutoLock lock(m_section);
    return m_moveFailure;
}

void CFileSurveyor::SetMoveFailure(std::string reason) {
    utils::CAutoLock lock(m_section);
    m_moveFailure = std::move(reason);
}

int CFileSurveyor::SetMainFolderPath(const std::wstring& folderText) {
    SetMoveFailure(std::string());
    path folder;
    if (!RequestedFolder(folderText, folder)) {
        return result::kChangePathFailed;
    }
    const path current = GetMainFolder();
    const path currentKey = ComparableForm(current);
    const path folderKey = ComparableForm(folder);
    if (folderKey == currentKey) {
        return result::kOk;
    }
    // A relative storage folder would move with the working directory of
    // whichever process reads the setting next.
    if (!folder.is_absolute()) {
        CVRLog::LogData("SetMainFolderPath: refused relative folder " + folder.string());
        return result::kChangePathFailed;
    }
    error_code error;
    if (fs::is_directory(folder, error) && !fs::is_empty(folder, error)) {
        return result::kFolderNotEmpty;
    }
    if (fs_ops::IsParentPath(currentKey, folderKey)) {
        return result::kRelocateInsideStorage;
    }
    // An (empty) folder that was there before the move is the user's: a
    // failed move empties it again but leaves it in place.
    const bool existed = fs::exists(fs::symlink_status(folder, error));
    if (!fs_ops::CreateDirectories(folder)) {
        return result::kChangePathFailed;
    }
    const auto undo = [&folder, existed] {
        const int undone = existed ? EmptyFolder(folder) : fs_ops::DeleteDirectory(folder, true);
        if (undone != result::kOk) {
            CVRLog::LogData("SetMainFolderPath: the copy in " + folder.string() +
                            " not removed (ignored)");
        }
    };
    // Only the storage moves. A folder at the old path without the marker
    // is none (the empty mount point of a disk that is not mounted, a
    // folder put in its place): moving it would give the server an empty
    // storage, and deleting it would take the mount point from the disk.
    // It fails as a missing storage folder does.
    if (!MainFolderExists()) {
        CVRLog::LogData("SetMainFolderPath: " + current.string() +
                        " is missing or holds no storage marker; it is not the storage and is "
                        "not moved");
        SetMoveFailure("The storage folder " + current.string() +
                       " is missing (its disk not mounted, or the folder renamed or deleted), "
                       "so there is nothing to move.");
        undo();
        return result::kRelocateNoSpace;
    }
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
    NoteMarkedFolder(folder);
    SetMainFolder(folder);
    // Everything is copied and the settings name the new folder: a failure
    // to remove the old one leaves a stale copy, not lost data.
    if (fs_ops::DeleteDirectory(current, true) != result::kOk) {
        CVRLog::LogData("SetMainFolderPath: old storage folder not removed (ignored): " +
                        current.string());
    }
    CSettingsManager::UpdateShellExt();
    return result::kOk;
}

bool CFileSurveyor::GetDeviceFolder(const std::wstring& name, path& folder) const {
    if (!fs_ops::IsSafeName(name)) {
        return false;
    }
    folder = GetMainFolder() / path(utf16_to_utf8(name));
    return true;
}

CFileSurveyor::path CFileSurveyor::GetFolderByFileType(const MediaFileType& type) {
    return path(CategoryFolderName(type));
}

CFileSurveyor::path CFileSurveyor::GetFilePathInDeviceFolder(const CMediaFile& file) {
    const path folder = GetFolderByFileType(file.fileType);
    if (KeepsSubFolders(file.fileType)) {
        return folder / file.filePath;
    }
    return folder / file.filePath.filename();
}

int CFileSurveyor::CheckDeviceStorage(const std::wstring& name) {
    if (!MainFolderExists()) {
        return result::kStorageNotFound;
    }
    path deviceFolder;
    if (!GetDeviceFolder(name, deviceFolder)) {
        CVRLog::LogData("CheckDeviceStorage: refused device name that is no folder name");
        return result::kFilesystemError;
    }
    // Made below the storage folder without following links: a link in the
    // place of the device folder would put its uploads elsewhere.
    utils::CUniqueFd syncFolder;
    if (!OpenStorageFolder(deviceFolder.filename() / GetFolderByFileType(kSyncFolderFile), true,
                           syncFolder)) {
        CVRLog::LogData("CheckDeviceStorage: can't make the folders of " + deviceFolder.string() +
                        ": " + storage::DescribeOpenError(errno));
        return result::kFilesystemError;
    }
    return result::kOk;
}

bool CFileSurveyor::RenameDevice(const std::wstring& oldName, const std::wstring& newName) {
    path oldFolder;
    if (!GetDeviceFolder(oldName, oldFolder)) {
        // No folder was ever made under such a name.
        return true;
    }
    path newFolder;
    if (!GetDeviceFolder(newName, newFolder)) {
        CVRLog::LogData("RenameDevice: refused new device name that is no folder name");
        return false;
    }
    error_code error;
    if (!fs::exists(fs::symlink_status(oldFolder, error))) {
        return true;
    }
    // An empty folder of the new name (made by hand, or left by a device
    // that once had the name) holds nothing to lose. The kernel refuses to
    // replace a folder that is no longer empty by the time of the rename,
    // so the test before it cannot lose a file that arrives meanwhile.
    struct stat target {};
    if (::lstat(newFolder.c_str(), &target) == 0 && S_ISDIR(target.st_mode) &&
        fs::is_empty(newFolder, error) && !error) {
        if (::rename(oldFolder.c_str(), newFolder.c_str()) == 0) {
            return true;
        }
        const error_code renameError(errno, boost::system::system_category());
        (void)storage::ReportFileSystemError("Rename",
                                             oldFolder.string() + " -> " + newFolder.string(),
                                             renameError, storage::EFsOperation::kRename);
        return false;
    }
    return fs_ops::Rename(oldFolder, newFolder) == result::kOk;
}

int CFileSurveyor::UnlinkDevice(const CSyncDevice& device, const bool& deleteFiles) {
    path folder;
    if (!GetDeviceFolder(device.name, folder)) {
        // Such a name never got a folder, so there is nothing on disk; the
        // registration may still be removed.
        CVRLog::LogData("UnlinkDevice: device name is no folder name, no folder touched: " +
                        device.mac);
        return result::kOk;
    }
    if (deleteFiles) {
        return fs_ops::DeleteDirectory(folder, true);
    }
    const path aside = fs_ops::GetUniqueFilePath(path(folder.string() + " (unlinked)"));
    const int code = fs_ops::Rename(folder, aside);
    return code == result::kChangePathFailed ? result::kOk : code;
}
