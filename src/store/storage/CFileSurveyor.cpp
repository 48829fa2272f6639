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
#include "store/FileSystemTraits.h"
#include "store/FolderEntries.h"
#include "store/detail/StorageErrors.h"
#include "store/detail/StoragePaths.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

namespace {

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

}  // namespace

CFileSurveyor* CFileSurveyor::Instance() {
    static CFileSurveyor instance;
    return &instance;
}

CFileSurveyor::CFileSurveyor() {
    m_gate.SetIdleCallback([this] { DropIdleHandle(); });
    // The registry makes and renames device folders through the owner of
    // the storage folder.
    CSettingsManager::SetDeviceFolders(this);
    const std::wstring stored = CSettingsManager::RetrieveMainFolderPath();
    if (!storage::WideToPath(stored, m_mainFolder) || m_mainFolder.empty()) {
        CVRLog::LogData("CFileSurveyor: stored storage folder unusable, using the default");
        (void)storage::WideToPath(GetDefaultMainFolderPathW(), m_mainFolder);
    }
}

CFileSurveyor::~CFileSurveyor() { CSettingsManager::SetDeviceFolders(nullptr); }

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
    const std::wstring mount = utf8_to_utf16(MountPointOf(folder).string());
    if (CSettingsManager::RetrieveMarkedFolderMount() != mount &&
        CSettingsManager::SaveMarkedFolderMount(mount) != result::kOk) {
        CVRLog::LogData("Storage folder " + folder.string() +
                        ": its file system not recorded in the settings (ignored)");
    }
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
    if (!exists) {
        ForgetOpenedFolder();
    }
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

void CFileSurveyor::DropIdleHandle() {
    utils::CAutoLock lock(m_section);
    // Asked again under the section: a holder that came meanwhile keeps it,
    // and drops it when it leaves.
    if (m_gate.SharedCount() == 0) {
        m_mainFolderHandle.reset();
    }
}

int CFileSurveyor::RecreateMainFolder(bool confirmed) {
    CStorageGate::CExclusive exclusive;
    if (m_gate.EnterExclusive(nullptr, exclusive) != result::kOk) {
        return result::kServerBusy;
    }
    ForgetMainFolderHandle();
    const path folder = GetMainFolder();
    std::string recorded;
    std::string landing;
    if (!confirmed && !MainFolderExists() && RecreateLandsElsewhere(recorded, landing)) {
        CVRLog::LogData("RecreateMainFolder: " + folder.string() + " would be made on the file "
                        "system of " + landing + ", not on that of " + recorded +
                        ", where the storage was; not made without confirmation");
        return result::kFailed;
    }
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
            ForgetOpenedFolder();
            return nullptr;
        }
        if (::fstatat(fd.Get(), kStorageMarkerName, &marker, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(marker.st_mode)) {
            ForgetOpenedFolder();
            errno = kStorageLostError;
            return nullptr;
        }
        // Another disk may be mounted here now than when it was last open:
        // what its file system keeps is found again for a folder that is
        // not the one last opened.
        struct stat opened {};
        if (::fstat(fd.Get(), &opened) == 0 &&
            (opened.st_dev != m_openedFolderDevice || opened.st_ino != m_openedFolderInode)) {
            storage::ForgetFileSystemTraits();
            m_openedFolderDevice = opened.st_dev;
            m_openedFolderInode = opened.st_ino;
        }
        FolderHandle handle = std::make_shared<const utils::CUniqueFd>(std::move(fd));
        if (m_gate.SharedCount() == 0) {
            // Nobody holds the gate, so nobody would drop it: the caller's
            // copy is the only one, closed when it is done.
            return handle;
        }
        m_mainFolderHandle = std::move(handle);
    }
    return m_mainFolderHandle;
}

void CFileSurveyor::ForgetOpenedFolder() const {
    // Whatever is opened next is taken for another disk.
    m_openedFolderDevice = 0;
    m_openedFolderInode = 0;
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
    ForgetOpenedFolder();
}

std::wstring CFileSurveyor::GetMainFolderPathWStr() const {
    return utf8_to_utf16(GetMainFolder().string());
}

bool CFileSurveyor::IsMainFolder(const std::wstring& folderText) const {
    path folder;
    if (!storage::RequestedFolder(folderText, folder)) {
        return false;
    }
    return storage::ComparableForm(folder) == storage::ComparableForm(GetMainFolder());
}

std::string CFileSurveyor::LastMoveFailure() const {
    utils::CAutoLock lock(m_section);
    return m_moveFailure;
}

void CFileSurveyor::SetMoveFailure(std::string reason) {
    utils::CAutoLock lock(m_section);
    m_moveFailure = std::move(reason);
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
