// Resume rules and the digest check of received files.
#include "store/detail/CResumeDownload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/FileSystemOps.h"
#include "store/detail/BeneathOpen.h"
#include "store/FileSystemTraits.h"
#include "store/SafeNames.h"
#include "store/detail/StorageErrors.h"
#include "store/detail/UploadMark.h"
#include "store/UploadTmpName.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

bool CResumeDownload::IsUploadablePath(const CMediaFile& file) {
    path stored;
    return StoredPathOf(file, storage::FileSystemTraits(), stored);
}

bool CResumeDownload::StoredPathOf(const CMediaFile& file, const storage::FileSystemTraits& traits,
                                   path& stored) {
    // An empty device path would name the category folder itself. A name
    // with no form the disk takes is still asked for (the upload's refusal
    // says why): never taken for stored.
    if (!file.filePath.empty() &&
        !storage::StoredPath(CFileSurveyor::GetFilePathInDeviceFolder(file), traits, stored)) {
        stored.clear();
        return true;
    }
    if (file.filePath.empty() || !fs_ops::IsContainedRelativePath(stored)) {
        CVRLog::LogData("FileNeedsBackup. Path leaves the device folder, not listed: " +
                        file.filePath.string());
        return false;
    }
    return true;
}

CResumeDownload::CResumeDownload(const path& deviceFolder, int deviceFolderFd)
    : m_deviceFolder(deviceFolder), m_deviceFd(deviceFolderFd) {}

CResumeDownload::CResumeDownload(const path& deviceFolder)
    : m_deviceFolder(deviceFolder),
      m_ownDeviceFd(::open(deviceFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      m_deviceFd(m_ownDeviceFd.Get()) {}

int CResumeDownload::EntryFolder(const path& relativeFolder) const {
    const std::string key = relativeFolder.string();
    auto found = m_entryFolders.find(key);
    if (found == m_entryFolders.end()) {
        utils::CUniqueFd folder;
        if (m_deviceFd >= 0) {
            folder = storage::OpenFolderBeneath(m_deviceFd, key);
        }
        found = m_entryFolders.emplace(key, std::move(folder)).first;
    }
    return found->second.Get();
}

bool CResumeDownload::FileNeedsBackup(CMediaFile& file) const {
    if (!m_traitsKnown) {
        m_traits = storage::TraitsOfFolder(m_deviceFd);
        m_traitsKnown = true;
    }
    path relative;
    if (!StoredPathOf(file, m_traits, relative)) {
        return false;
    }
    if (relative.empty()) {
        CVRLog::LogData("FileNeedsBackup. The disk refuses this name, asked for: " +
                        file.filePath.string());
        return true;
    }
    const int folder = EntryFolder(relative.parent_path());
    if (folder < 0) {
        return true;
    }
    std::string name = relative.filename().string();
    if (m_traits.foldsCase) {
        name = ResolveCase(folder, relative.parent_path().string(), name);
    }
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        storage::TraitsOfFolder(folder).SameDate(info.st_mtime, file.lastModDate.ToTimeT())) {
        return false;
    }
    const std::string temporary = storage::UploadTmpName(name);
    if (::fstatat(folder, temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
        file.lastReceivedByte = static_cast<unsigned long long>(info.st_size);
        return true;
    }
    // An upload an earlier version left under the "_tmp" name resumes too;
    // an unmarked file of that name is the device's own.
    const std::string legacy = storage::LegacyTmpName(name);
    if (storage::IsLegacyUploadTmp(folder, legacy) &&
        ::fstatat(folder, legacy.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        file.lastReceivedByte = static_cast<unsigned long long>(info.st_size);
    }
    return true;
}

std::string CResumeDownload::ResolveCase(int folder, const std::string& key,
                                         const std::string& name) const {
    struct stat info {};
    const std::string twin = storage::CaseTwinName(name);
    if (::fstatat(folder, twin.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return twin;
    }
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return name;
    }
    // Read once per folder and list: a folder of many files is not read
    // again for each of them.
    auto found = m_exactNames.find(key);
    if (found == m_exactNames.end()) {
        std::set<std::string> names;
        const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (listing == nullptr && fd >= 0) {
            ::close(fd);
        }
        if (listing == nullptr) {
            return name;  // cannot tell: as the name says
        }
        while (const struct dirent* entry = ::readdir(listing)) {
            names.insert(entry->d_name);
        }
        ::closedir(listing);
        found = m_exactNames.emplace(key, std::move(names)).first;
    }
    return found->second.count(name) != 0 ? name : twin;
}

CResumeDownload::path CResumeDownload::GetTmpPath(const path& target) {
    return target.parent_path() / storage::UploadTmpName(target.filename().string());
}

void CResumeDownload::ProceedStartFileReceive(int folderFd, const std::string& targetName,
                                              const CMediaFile& file, utils::CUniqueFd& out) {
    const std::string temporary = storage::UploadTmpName(targetName);
    // O_NOFOLLOW: the "_tmp" is always a file this server made; a link in
    // its place would send the bytes somewhere else.
    if (file.lastReceivedByte == 0) {
        constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
        out.Reset(::openat(folderFd, temporary.c_str(), kCreate, 0644));
        if (!out.IsValid() && errno == ELOOP) {
            // A link planted at the name: an upload from the start replaces
            // whatever stood there, so the link goes (never its target).
            CVRLog::LogData("ProceedStartFileReceive. Replaced a symbolic link at " + temporary);
            if (::unlinkat(folderFd, temporary.c_str(), 0) == 0) {
                out.Reset(::openat(folderFd, temporary.c_str(), kCreate | O_EXCL, 0644));
            }
        }
        // The one call the mark costs: only a marked "_tmp" is ever removed
        // as abandoned. Without it (a file system that cannot hold it) the
        // upload goes on and the file is never cleaned up.
        if (out.IsValid()) {
            (void)storage::MarkUploadTmp(out.Get(), temporary);
        }
    } else {
        // Read and append: the bytes already there are hashed through the
        // same descriptor. An earlier version's "_tmp" takes the new name.
        (void)storage::AdoptLegacyUploadTmp(folderFd, targetName);
        out.Reset(::openat(folderFd, temporary.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        const bool missing = !out.IsValid() && (errno == ENOENT || errno == ELOOP);
        if (missing || (out.IsValid() && (::fstat(out.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
                                          static_cast<unsigned long long>(info.st_size) !=
                                              file.lastReceivedByte))) {
            out.Reset();
            throw CFileSurveyor::FSException(result::kResumeOffsetMismatch);
        }
    }
    if (!out.IsValid()) {
        CVRLog::LogData("ProceedStartFileReceive. Can't open " + temporary + ": " +
                        std::strerror(errno));
    }
}

void CResumeDownload::ProceedEndFileReceive(int folderFd, const std::string& targetName,
                                            const CTransferMediaFileInfo& info,
                                            const CSyncDevice& device,
                                            const std::string* knownDigest,
                                            utils::CUniqueFd tmp) {
    const std::string temporary = storage::UploadTmpName(targetName);
    const auto dropTmp = [folderFd, &temporary] {
        (void)::unlinkat(folderFd, temporary.c_str(), 0);
    };
    if (!tmp.IsValid()) {
        (void)storage::AdoptLegacyUploadTmp(folderFd, targetName);
        tmp.Reset(::openat(folderFd, temporary.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    }
    std::string digest;
    if (knownDigest != nullptr && tmp.IsValid()) {
        digest = *knownDigest;
    } else if (!tmp.IsValid() ||
               !CFileSurveyor::CalculateSHA256(tmp.Get(), temporary, digest, false)) {
        dropTmp();
        CVRLog::LogData("Can't calculate SHA for tmp file");
        throw CFileSurveyor::FSException(result::kFilesystemError);
    }
    if (digest != info.info.hash) {
        dropTmp();
        CVRLog::LogData("SHA is different. Result SHA: " + digest);
        throw CFileSurveyor::FSException(result::kChecksumMismatch);
    }
    // Mode and date through the descriptor, before the name is placed: a
    // name can be swapped for a link meanwhile, a descriptor cannot. Both
    // times are given: exfat-fuse keeps no last-write time set beside an
    // access time left as it was. The date is the one this file system can
    // keep (exFAT none before 1980), so it reads back as set.
    const time_t kept =
        storage::TraitsOfFolder(folderFd).KeptTime(info.file.lastModDate.ToTimeT());
    struct timespec times[2] = {{0, 0}, {kept, 0}};
    (void)::clock_gettime(CLOCK_REALTIME, &times[0]);
    if (::futimens(tmp.Get(), times) != 0 || ::fchmod(tmp.Get(), 0644) != 0) {
        CVRLog::LogData("ProceedEndFileReceive. Can't set the date or mode of " + temporary +
                        ": " + std::strerror(errno));
        throw CFileSurveyor::FSException(result::kFilesystemError);
    }
    // The bytes (with that mode and date) are on the disk before the name
    // that publishes them: an answer 0 lets the device free its copy.
    if (!SyncFile(tmp.Get())) {
        const int error = errno;
        CVRLog::LogData("ProceedEndFileReceive. Can't sync " + temporary + " to the disk: " +
                        std::strerror(error) + "; the received bytes are dropped");
        dropTmp();
        throw CFileSurveyor::FSException(storage::WriteFailureCode(error));
    }
    // close() reports deferred write errors of some file systems; the
    // "_tmp" then stays for a resume.
    if (::close(tmp.Release()) != 0) {
        const int error = errno;
        CVRLog::LogData("ProceedEndFileReceive. Can't close " + temporary + ": " +
                        std::strerror(error));
        throw CFileSurveyor::FSException(storage::WriteFailureCode(error));
    }
    CFileSurveyor::CheckAndOrderFS(folderFd, targetName, info, device);
    if (!SyncFolder(folderFd)) {
        CVRLog::LogData("ProceedEndFileReceive. Can't sync the folder of " + targetName +
                        " to the disk: " + std::strerror(errno));
        throw CFileSurveyor::FSException(result::kFilesystemError);
    }
}
