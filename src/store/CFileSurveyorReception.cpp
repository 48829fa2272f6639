// Receiving one upload: its target path, the "_tmp" file fed from the
// connection's raw pieces with the digest computed as the bytes arrive,
// the digest check and the placing of the checked file beside the versions
// stored before it.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/FdIo.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/UniqueFd.h"
#include "store/CFileHashes.h"
#include "store/CResumeDownload.h"
#include "store/CSettingsManager.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/IMediaConnection.h"
#include "store/detail/UploadClaims.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

namespace {

// The raw bytes behind one upload message, taken from the connection piece
// by piece. Whatever the upload's outcome, Drain() consumes the rest, so
// the connection reads its next frame header where it really starts.
class CRawPieces {
public:
    CRawPieces(IMediaConnection& connection, unsigned long long expected)
        : m_connection(connection), m_expected(expected), m_complete(expected == 0) {}

    // The next piece into `data`/`length`; false once every byte came or
    // the receive failed (Error() then tells why).
    bool Next(const char*& data, size_t& length) {
        if (m_complete || m_error != 0) {
            return false;
        }
        int error = 0;
        int received = 0;
        const bool more = m_connection.proceedHardRecv(error, received);
        if (error != 0) {
            m_error = error;
            return false;
        }
        if (received < 0 ||
            static_cast<unsigned long long>(received) > m_expected - m_taken) {
            // The buffer never gives more than asked for; a piece that claims
            // so cannot be trusted and the stream is lost.
            m_error = result::kFailed;
            return false;
        }
        data = m_connection.RawData();
        length = static_cast<size_t>(received);
        m_taken += length;
        if (!more) {
            m_complete = true;
        }
        return true;
    }

    // Reads and drops what is left. 0 when the stream is in step again.
    int Drain() {
        const char* data = nullptr;
        size_t length = 0;
        while (Next(data, length)) {
        }
        return m_error;
    }

    unsigned long long Taken() const { return m_taken; }
    int Error() const { return m_error; }

private:
    IMediaConnection& m_connection;
    const unsigned long long m_expected;
    unsigned long long m_taken = 0;
    bool m_complete;
    int m_error = 0;
};

// The code of a failed write: the volume is full, or anything else.
int WriteFailureCode(int error) {
    return (error == ENOSPC || error == EDQUOT) ? result::kNotEnoughSpace
                                                : result::kFilesystemError;
}

// Feeds the first `bytes` bytes of `file` into `context`: a resumed upload
// hashes what it already holds, so the whole file need not be read again
// at the end. False (logged) when they cannot all be read.
bool HashExistingBytes(const fs::path& file, unsigned long long bytes, sha256_context& context) {
    utils::CUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.IsValid()) {
        CVRLog::LogData("RecieveMediaFile. Can't open tmp file to resume " + file.string() + ": " +
                        std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> piece(1 << 20);
    while (bytes > 0) {
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(bytes, piece.size()));
        const ssize_t got = ReadFull(fd.Get(), piece.data(), want);
        if (got != static_cast<ssize_t>(want)) {
            CVRLog::LogData("RecieveMediaFile. Can't read tmp file to resume " + file.string());
            return false;
        }
        sha256_update(&context, piece.data(), static_cast<uint64_t>(got));
        bytes -= static_cast<unsigned long long>(got);
    }
    return true;
}

// <device folder>/<path in device folder>, or false when the device name
// or the relative path would leave their folders.
bool BuildTarget(const CFileSurveyor& surveyor, const CSyncDevice& device, const CMediaFile& file,
                 fs::path& target) {
    fs::path deviceFolder;
    if (!surveyor.GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("Device name can't be a folder name, file refused");
        return false;
    }
    const fs::path relative = CFileSurveyor::GetFilePathInDeviceFolder(file);
    // An empty device path would name the category folder itself. Where the
    // device's sub-folders are kept, its path must be relative as sent:
    // joining would quietly turn "/etc/x" into "etc/x".
    const bool absoluteKept = KeepsSubFolders(file.fileType) &&
                              (file.filePath.has_root_directory() || file.filePath.has_root_name());
    if (file.filePath.empty() || absoluteKept ||
        !CFileSurveyor::IsContainedRelativePath(relative)) {
        CVRLog::LogData("Path leaves the device folder, file refused: " + file.filePath.string());
        return false;
    }
    target = deviceFolder / relative;
    return true;
}

}  // namespace

std::string CFileSurveyor::GetAbsolutePath(const CSyncDevice& device,
                                           const CTransferMediaFileInfo& info) const {
    fs::path target;
    if (!BuildTarget(*this, device, info.file, target)) {
        return std::string();
    }
    error_code error;
    // Most uploads go into a folder that exists; asking once spares the
    // walk up the parents for every small file.
    if (!fs::is_directory(target.parent_path(), error) && !CreateDirectories(target.parent_path())) {
        return std::string();
    }
    if (!fs::exists(fs::symlink_status(target, error))) {
        return target.string();
    }
    const CSyncDate stored = GetLastModDate(target);
    const bool keepsEarlier = device.priority != 0 || info.file.fileType != kSyncFolderFile;
    if (stored != info.file.lastModDate && keepsEarlier) {
        fs::path aside = target;
        AppendStem(aside, stored.ToSuffix());
        // Two earlier versions can carry one date (a file rewritten within
        // its second): never let the second replace the first.
        aside = GetUniqueFilePath(aside);
        if (Rename(target, aside) != result::kOk) {
            return std::string();
        }
    }
    return target.string();
}

void CFileSurveyor::CheckAndOrderFS(const path& target, const path& temporary,
                                    const CTransferMediaFileInfo& info) {
    // Most uploads are new files: a rename that refuses to replace anything
    // places those at once, without asking first whether the target or the
    // temporary file exist. Any failure (something at the target, no
    // temporary file, no RENAME_NOREPLACE here) takes the full steps below,
    // which decide and log as they always did.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        fs::last_write_time(target, info.file.lastModDate.ToTimeT());
        return;
    }
    error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        if (info.file.fileType == kSyncFolderFile) {
            const int code = DeleteFile(target);
            if (code != result::kOk) {
                CVRLog::LogData("Can't remove previous version of file");
                throw FSException(code);
            }
        } else {
            const int code = Rename(target, GetUniqueFilePath(target));
            if (code != result::kOk) {
                throw FSException(code);
            }
        }
    }
    if (fs::exists(fs::symlink_status(temporary, error))) {
        const int code = Rename(temporary, target);
        if (code != result::kOk) {
            throw FSException(code);
        }
    }
    fs::last_write_time(target, info.file.lastModDate.ToTimeT());
}

void CFileSurveyor::EndFileReceive(const path& target, const path& temporary,
                                   const CTransferMediaFileInfo& info, const CSyncDevice& device,
                                   const std::string* knownDigest) {
    CResumeDownload::ProceedEndFileReceive(target, temporary, info, knownDigest);
    // chmod, not fs::permissions, which reads the mode back first: one
    // call less for every stored file.
    if (::chmod(target.c_str(), 0644) != 0) {
        const error_code error(errno, boost::system::system_category());
        throw fs::filesystem_error("EndFileReceive: can't set mode", target, error);
    }
    // The transfer date is informative; a settings write that fails must
    // not undo a file that is already in place. Each write rewrites and
    // syncs the whole settings file, so a date already stored (many small
    // files arrive within one second) is not written again.
    //
    // A device uploads on its one connection thread: once this thread has
    // checked the device's date within the current second, the next files
    // of that second need neither the device record nor a formatted time.
    thread_local std::string lastMac;
    thread_local std::time_t lastSecond = 0;
    const std::time_t second = std::time(nullptr);
    if (lastMac != device.mac || lastSecond != second) {
        const std::string now = CSyncDate::GetThisMoment();
        const CSyncDate stored = CSettingsManager::GetDeviceByMAC(device.mac).GetLastTransferDate();
        if (!stored.IsValid() || stored.ToStr(CSyncDate::GeneralMask) != now) {
            (void)CSettingsManager::SaveLastTransferDateForDevice(device.mac, now);
        }
        lastMac = device.mac;
        lastSecond = second;
    }
    (void)CFileHashes::AddFile(device.mac, GetFilePathInDeviceFolder(info.file), info.info.hash);
}

int CFileSurveyor::RecieveMediaFile(const CTransferMediaFileInfo& info,
                                    IMediaConnection& connection) {
    const unsigned long long size = info.info.packetSize;
    // No size (the parser's all-bits default) or one the receive buffer
    // cannot count: the bytes behind the message cannot be skipped, so the
    // caller must end the connection. Never a free-space failure, which
    // would put the whole server out of space for one bad message.
    if (size > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        CVRLog::LogData("RecieveMediaFile. No usable size in TransferInfo");
        return result::kFilesystemError;
    }
    connection.PrepareRecvBuffer(static_cast<long long>(size));
    CRawPieces pieces(connection, size);
    // A refusal before the first byte still consumes the announced bytes;
    // when even that fails the receive error is the answer.
    const auto refuse = [&pieces](int code) {
        const int drained = pieces.Drain();
        return drained != 0 ? drained : code;
    };

    if (info.file.filePath.empty()) {
        CVRLog::LogData("RecieveMediaFile. Empty path in FileInfo");
        return refuse(result::kFilesystemError);
    }
    const CSyncDevice device = connection.GetDevice();
    path plannedTarget;
    if (!BuildTarget(*this, device, info.file, plannedTarget)) {
        CVRLog::LogData("RecieveMediaFile. Can't create file path");
        return refuse(result::kFilesystemError);
    }
    storage::CUploadClaim claim(plannedTarget);
    if (!claim.Held()) {
        CVRLog::LogData("RecieveMediaFile. File is being received on another connection: " +
                        plannedTarget.string());
        return refuse(result::kFilesystemError);
    }

    try {
        const path target(GetAbsolutePath(device, info));
        if (target.empty()) {
            CVRLog::LogData("RecieveMediaFile. Can't create file path");
            return refuse(result::kFilesystemError);
        }
        error_code error;
        const fs::space_info space = fs::space(target.parent_path(), error);
        if (error) {
            CVRLog::LogData("RecieveMediaFile. Can't read free space at " +
                            target.parent_path().string() + ": " + error.message());
            return refuse(result::kFilesystemError);
        }
        if (space.available < size) {
            CVRLog::LogData("RecieveMediaFile. Not enough free space");
            return result::kNotEnoughSpace;
        }

        utils::CUniqueFd out;
        const CResumeDownload resume(target.parent_path());
        path temporary;
        try {
            temporary = resume.ProceedStartFileReceive(target, info.file, out);
        } catch (const FSException& e) {
            return refuse(e.Code());
        }
        if (!out.IsValid()) {
            CVRLog::LogData("RecieveMediaFile. Can't create tmp file. Path: " + temporary.string());
            return refuse(result::kFilesystemError);
        }

        sha256_context context;
        sha256_starts(&context);
        if (info.file.lastReceivedByte > 0 &&
            !HashExistingBytes(temporary, info.file.lastReceivedByte, context)) {
            return refuse(result::kFilesystemError);
        }

        int writeFailure = 0;
        const char* data = nullptr;
        size_t length = 0;
        while (pieces.Next(data, length)) {
            if (writeFailure != 0) {
                continue;  // keep the stream in step; the bytes go nowhere
            }
            if (!WriteFull(out.Get(), data, length)) {
                const int error = errno;
                CVRLog::LogData("RecieveMediaFile. Can't write tmp file " + temporary.string() +
                                ": " + std::strerror(error));
                writeFailure = WriteFailureCode(error);
                continue;
            }
            sha256_update(&context, reinterpret_cast<const uint8_t*>(data), length);
        }
        // close() reports deferred write errors of some file systems.
        if (::close(out.Release()) != 0 && writeFailure == 0) {
            CVRLog::LogData("RecieveMediaFile. Can't close tmp file " + temporary.string() + ": " +
                            std::strerror(errno));
            writeFailure = WriteFailureCode(errno);
        }
        if (pieces.Error() != 0) {
            return pieces.Error();
        }
        if (writeFailure != 0) {
            return writeFailure;
        }
        if (pieces.Taken() != size) {
            return result::kConnectionError;
        }

        // Here the "_tmp" holds exactly what was announced, without asking
        // the file system again: it was opened empty, or checked to hold
        // the offset's bytes and opened for appending, and every received
        // byte was written (this connection's claim keeps other writers out).
        if (info.info.hash == "0") {
            return result::kOk;
        }
        uint8_t digest[32];
        sha256_finish(&context, digest);
        const std::string computed = Sha256DigestToHex(digest);
        EndFileReceive(target, temporary, info, device, &computed);
        return result::kOk;
    } catch (const FSException& e) {
        return refuse(e.Code());
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("RecieveMediaFile. ") + e.what());
        return refuse(result::kFilesystemError);
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("RecieveMediaFile. ") + e.what());
        return refuse(result::kFilesystemError);
    }
}

int CFileSurveyor::EndFileReceive(const CTransferMediaFileInfo& info, const CSyncDevice& device) {
    path plannedTarget;
    if (!BuildTarget(*this, device, info.file, plannedTarget)) {
        CVRLog::LogData("RecieveMediaFile. Can't create file path");
        return result::kFilesystemError;
    }
    storage::CUploadClaim claim(plannedTarget);
    if (!claim.Held()) {
        CVRLog::LogData("EndFileReceive. File is being received on another connection: " +
                        plannedTarget.string());
        return result::kFilesystemError;
    }
    try {
        const path target(GetAbsolutePath(device, info));
        if (target.empty()) {
            CVRLog::LogData("RecieveMediaFile. Can't create file path");
            return result::kFilesystemError;
        }
        EndFileReceive(target, CResumeDownload::GetTmpPath(target), info, device);
        return result::kOk;
    } catch (const FSException& e) {
        return e.Code();
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("EndFileReceive. ") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("EndFileReceive. ") + e.what());
        return result::kFilesystemError;
    }
}
