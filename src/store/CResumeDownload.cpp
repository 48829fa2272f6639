// Resume rules and the digest check of received files.
#include "store/CResumeDownload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "store/CFileSurveyor.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

bool CResumeDownload::IsUploadablePath(const CMediaFile& file) {
    // An empty device path would name the category folder itself.
    if (file.filePath.empty() ||
        !CFileSurveyor::IsContainedRelativePath(CFileSurveyor::GetFilePathInDeviceFolder(file))) {
        CVRLog::LogData("FileNeedsBackup. Path leaves the device folder, not listed: " +
                        file.filePath.string());
        return false;
    }
    return true;
}

bool CResumeDownload::FileNeedsBackup(CMediaFile& file) const {
    if (!IsUploadablePath(file)) {
        return false;
    }
    const path target = m_deviceFolder / CFileSurveyor::GetFilePathInDeviceFolder(file);
    error_code error;
    // symlink_status does not follow a link, so a link at the target counts as stored. A status
    // that cannot be read gives exists() false, and the file is then reported as needed.
    if (fs::exists(fs::symlink_status(target, error)) &&
        CFileSurveyor::GetLastModDate(target) == file.lastModDate) {
        return false;
    }
    const path temporary = GetTmpPath(target);
    // Only a regular file counts. A link or folder with the "_tmp" name leaves the device's offset
    // unchanged.
    if (fs::is_regular_file(fs::symlink_status(temporary, error))) {
        const uintmax_t size = fs::file_size(temporary, error);
        if (!error) {
            // For example, a 4096-byte "_tmp" sets lastReceivedByte to 4096, and the upload
            // resumes at that byte.
            file.lastReceivedByte = size;
        }
    }
    return true;
}

CResumeDownload::path CResumeDownload::GetTmpPath(const path& target) {
    path temporary = target;
    // += extends the last name rather than adding a path element: "a/photo.jpg" becomes
    // "a/photo.jpg_tmp".
    temporary += CFileSurveyor::strTmpSuffix;
    return temporary;
}

CResumeDownload::path CResumeDownload::ProceedStartFileReceive(const path& target,
                                                               const CMediaFile& file,
                                                               utils::CUniqueFd& out) const {
    const path temporary = GetTmpPath(target);
    // O_NOFOLLOW: the "_tmp" is always a file this server made; a link in
    // its place would send the bytes somewhere else.
    if (file.lastReceivedByte == 0) {
        // O_TRUNC drops any bytes left from an earlier attempt, so a fresh upload starts from an
        // empty file.
        out.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                         0644));
    } else {
        struct stat info {};
        // lstat does not follow links, so a link fails S_ISREG. For example, an offset of 4096
        // against a 4000-byte "_tmp" throws 1010 before anything is opened.
        if (::lstat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<unsigned long long>(info.st_size) != file.lastReceivedByte) {
            throw CFileSurveyor::FSException(result::kResumeOffsetMismatch);
        }
        out.Reset(::open(temporary.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    }
    // The "_tmp" path is returned even when the open failed.
    if (!out.IsValid()) {
        CVRLog::LogData("ProceedStartFileReceive. Can't open " + temporary.string() + ": " +
                        std::strerror(errno));
    }
    return temporary;
}

void CResumeDownload::ProceedEndFileReceive(const path& target, const path& temporary,
                                            const CTransferMediaFileInfo& info,
                                            const std::string* knownDigest) {
    std::string digest;
    if (knownDigest != nullptr) {
        // A digest passed in from the transfer spares a second read of the whole file.
        digest = *knownDigest;
    } else if (!CFileSurveyor::CalculateSHA256(temporary, digest, false)) {
        (void)CFileSurveyor::DeleteFile(temporary);
        CVRLog::LogData("Can't calculate SHA for tmp file");
        throw CFileSurveyor::FSException(result::kFilesystemError);
    }
    if (digest != info.info.hash) {
        (void)CFileSurveyor::DeleteFile(temporary);
        CVRLog::LogData("SHA is different. Result SHA: " + digest);
        throw CFileSurveyor::FSException(result::kChecksumMismatch);
    }
    // Only a file whose digest matches reaches placement.
    CFileSurveyor::CheckAndOrderFS(target, temporary, info);
}
