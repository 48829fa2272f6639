// Receiving one upload: its target, the "_tmp" file fed from the
// connection's raw pieces with the digest computed as the bytes arrive,
// the digest check and the placing of the checked file beside the versions
// stored before it.
//
// Every step works relative to the target's folder, opened once below the
// storage folder without following any symbolic link: a link planted in a
// device folder (by a local user, or left by an older version whose
// folders every user could write) makes the upload fail instead of writing
// outside the storage.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include <boost/filesystem/exception.hpp>

#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"
#include "foundation/FdIo.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/Sha256File.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "store/CFileHashes.h"
#include "store/CSettingsManager.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/FileSystemOps.h"
#include "store/IMediaConnection.h"
#include "store/detail/BeneathOpen.h"
#include "store/detail/CResumeDownload.h"
#include "store/FileSystemTraits.h"
#include "store/FolderEntries.h"
#include "store/SafeNames.h"
#include "store/detail/StorageErrors.h"
#include "store/detail/UnfinishedUploads.h"
#include "store/detail/UploadClaims.h"
#include "store/UploadTmpName.h"

namespace fs = boost::filesystem;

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

// Feeds the first `bytes` bytes of the open "_tmp" into `context`: a
// resumed upload hashes what it already holds, so the whole file need not
// be read again at the end. False (logged) when they cannot all be read.
bool HashExistingBytes(int fd, const fs::path& shown, unsigned long long bytes,
                       sha256_context& context) {
    std::vector<uint8_t> piece(1 << 20);
    uint64_t hashed = 0;
    const bool read = Sha256UpdateFromFile(context, fd, bytes, piece.data(), piece.size(), &hashed);
    if (!read || hashed != bytes) {
        CVRLog::LogData("RecieveMediaFile. Can't read tmp file to resume " + shown.string() +
                        (!read ? std::string(": ") + std::strerror(errno) : std::string()));
        return false;
    }
    return true;
}

// <device name>/<path in device folder>, below the storage folder, or
// false when the device name or the relative path would leave their
// folders.
bool BuildTarget(const CFileSurveyor& surveyor, const CSyncDevice& device, const CMediaFile& file,
                 fs::path& relative) {
    if (!fs_ops::IsSafeName(device.name)) {
        CVRLog::LogData("Device name can't be a folder name, file refused");
        return false;
    }
    // Stored under a name the disk takes (the name as sent wherever it can).
    const CFileSurveyor::FolderHandle root = surveyor.MainFolderHandle();
    fs::path inDevice;
    if (!storage::StoredPath(CFileSurveyor::GetFilePathInDeviceFolder(file),
                             storage::TraitsOfFolder(root ? root->Get() : -1), inDevice)) {
        CVRLog::LogData("The disk refuses this name, and no form of it that it takes fits: " +
                        file.filePath.string());
        return false;
    }
    // An empty device path would name the category folder itself. Where the
    // device's sub-folders are kept, its path must be relative as sent:
    // joining would quietly turn "/etc/x" into "etc/x".
    const bool absoluteKept = KeepsSubFolders(file.fileType) &&
                              (file.filePath.has_root_directory() || file.filePath.has_root_name());
    if (file.filePath.empty() || absoluteKept ||
        !fs_ops::IsContainedRelativePath(inDevice)) {
        CVRLog::LogData("Path leaves the device folder, file refused: " + file.filePath.string());
        return false;
    }
    relative = fs::path(utf16_to_utf8(device.name)) / inDevice;
    return true;
}

// An open folder below the storage, shared by the place of an upload and
// the folder kept open for the next upload of the same thread.
class CFolderRef {
public:
    CFolderRef() = default;
    explicit CFolderRef(utils::CUniqueFd fd)
        : m_fd(fd.IsValid() ? std::make_shared<const utils::CUniqueFd>(std::move(fd)) : nullptr) {}

    int Get() const { return m_fd ? m_fd->Get() : -1; }
    bool IsValid() const { return Get() >= 0; }

private:
    std::shared_ptr<const utils::CUniqueFd> m_fd;
};

// The folder of one upload's target, open below the storage folder, and
// the target's name in it.
struct UploadPlace {
    CFolderRef folder;
    std::string name;
    fs::path shown;  // the full path, for log lines
    bool kept = false;  // the folder came from KeptFolder, opened earlier
};

// The folder the calling thread's last upload went to, held open for its
// next one: a device's sync connection uploads on its one thread, file after
// file into the same category folder, and opening that folder afresh below
// the storage cost two system calls of every file. It serves only the same
// storage folder handle, the same folder below it, and while its path below
// the storage still names that very folder (one stat), so no upload goes
// into a folder moved aside, renamed or deleted, by the store or from
// outside.
struct KeptFolder {
    std::weak_ptr<const utils::CUniqueFd> root;
    std::string relative;
    CFolderRef folder;
    dev_t device = 0;
    ino_t inode = 0;
};

KeptFolder& ThreadKeptFolder() {
    thread_local KeptFolder kept;
    return kept;
}

void ForgetKeptFolder() {
    ThreadKeptFolder() = KeptFolder();
}

// True when the folder open as `fd` can no longer be used: removed, with
// everything in it, since it was opened, or no longer readable at all (a
// network share's stale handle).
bool FolderIsGone(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) != 0 || info.st_nlink == 0;
}

// True when `relative` below `root` is still the folder `kept` holds open.
bool StillNamesKeptFolder(int root, const KeptFolder& kept) {
    struct stat info {};
    return ::fstatat(root, kept.relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode) && info.st_dev == kept.device && info.st_ino == kept.inode;
}

// Opens the folder of `relative` (a BuildTarget result) below the storage
// folder, making missing folders when `create`. With `reuse`, the folder
// the thread kept from its last upload serves when it is still valid, and
// the folder opened is kept for the next. False (logged) when the storage
// folder cannot be opened or a symbolic link lies on the way.
bool OpenPlace(const CFileSurveyor& surveyor, const fs::path& relative, bool create,
               UploadPlace& place, bool reuse = false) {
    place.name = relative.filename().string();
    place.shown = surveyor.GetMainFolder() / relative;
    place.kept = false;
    const std::string folder = relative.parent_path().string();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const CFileSurveyor::FolderHandle root = surveyor.MainFolderHandle();
        if (!root) {
            CVRLog::LogData("RecieveMediaFile. Can't open the storage folder: " +
                            std::string(std::strerror(errno)));
            return false;
        }
        KeptFolder& kept = ThreadKeptFolder();
        if (reuse && kept.folder.IsValid() && kept.relative == folder && kept.root.lock() == root &&
            StillNamesKeptFolder(root->Get(), kept)) {
            place.folder = kept.folder;
            place.kept = true;
            return true;
        }
        place.folder = CFolderRef(storage::OpenFolderBeneath(root->Get(), folder, create));
        if (place.folder.IsValid()) {
            struct stat opened {};
            if (reuse && ::fstat(place.folder.Get(), &opened) == 0) {
                kept = KeptFolder{root, folder, place.folder, opened.st_dev, opened.st_ino};
            } else if (reuse) {
                ForgetKeptFolder();
            }
            return true;
        }
        // A storage folder replaced since it was opened: once more, fresh.
        if (errno != ENOENT || attempt == 1) {
            break;
        }
        surveyor.ForgetMainFolderHandle();
    }
    CVRLog::LogData("RecieveMediaFile. Can't open the folder of " + place.shown.string() + ": " +
                    storage::DescribeOpenError(errno));
    return false;
}

// On a disk that folds letter case, the name the upload's file has there:
// its case twin when a name of other case took its place first.
void ResolvePlaceCase(UploadPlace& place) {
    const std::string name = storage::ResolveCase(
        place.folder.Get(), place.name, storage::TraitsOfFolder(place.folder.Get()), true);
    if (name != place.name) {
        place.shown = place.shown.parent_path() / name;
        place.name = name;
    }
}

// For the life of an upload's receipt: when it ends with its temporary
// file still there (bytes to come, a digest to come), that counts among the
// device's unfinished uploads and the oldest beyond the bound are removed;
// once it is gone (placed or dropped) it counts no longer.
class CUnfinishedUpload {
public:
    CUnfinishedUpload(const CFileSurveyor& surveyor, const UploadPlace& place,
                      const fs::path& relative)
        : m_surveyor(surveyor),
          m_folder(place.folder),
          m_name(storage::UploadTmpName(place.name)),
          m_tmp(relative.parent_path() / m_name),
          m_target(surveyor.GetMainFolder() / relative) {}
    ~CUnfinishedUpload() {
        storage::CUnfinishedUploads& uploads = storage::CUnfinishedUploads::Instance();
        struct stat info {};
        if (::fstatat(m_folder.Get(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            uploads.Forget(m_tmp);
            return;
        }
        uploads.Note(m_tmp, m_target,
                     static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                         info.st_mtim.tv_nsec);
        const CFileSurveyor::FolderHandle root = m_surveyor.MainFolderHandle();
        if (root) {
            (void)uploads.Trim(root->Get(), m_surveyor.GetMainFolder(), m_tmp);
        }
    }
    CUnfinishedUpload(const CUnfinishedUpload&) = delete;
    CUnfinishedUpload& operator=(const CUnfinishedUpload&) = delete;

private:
    const CFileSurveyor& m_surveyor;
    const CFolderRef m_folder;
    const std::string m_name;
    const fs::path m_tmp;
    const fs::path m_target;
};

// Write-back of a large upload's "_tmp" is started every this many bytes
// while the rest is still arriving, so the sync before its answer waits for
// the last piece only, not for the whole file.
constexpr uint64_t kWriteBackStep = 8 * 1024 * 1024;

}  // namespace

void CFileSurveyor::CheckAndOrderFS(int folderFd, const std::string& targetName,
                                    const CTransferMediaFileInfo& info, const CSyncDevice& device) {
    const std::string temporary = storage::UploadTmpName(targetName);
    // Most uploads are new files: a rename that refuses to replace anything
    // places those at once, without asking first whether the target exists.
    // Any failure (something at the target, no temporary file, no
    // RENAME_NOREPLACE here) takes the full steps below, which decide and
    // log as they always did. Mode and date were set through the "_tmp"'s
    // descriptor before.
    if (::renameat2(folderFd, temporary.c_str(), folderFd, targetName.c_str(), RENAME_NOREPLACE) ==
        0) {
        return;
    }
    // The earlier version moves aside only now that the new one is whole
    // and checked: an upload that fails leaves it at its own name.
    struct stat earlier {};
    if (::fstatat(folderFd, targetName.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0) {
        const bool otherDate = !storage::TraitsOfFolder(folderFd).SameDate(
            earlier.st_mtime, info.file.lastModDate.ToTimeT());
        const bool keepsEarlier = device.priority != 0 || info.file.fileType != kSyncFolderFile;
        if (!(otherDate && keepsEarlier) && info.file.fileType == kSyncFolderFile) {
            // The Sync Folder keeps one version. One rename replaces it, so
            // at every moment (a power cut included) one of the two stands
            // at the name.
            if (::renameat(folderFd, temporary.c_str(), folderFd, targetName.c_str()) != 0) {
                const boost::system::error_code error(errno, boost::system::system_category());
                CVRLog::LogData("Can't remove previous version of file");
                throw FSException(storage::ReportFileSystemError(
                    "DeleteFile", targetName, error, storage::EFsOperation::kDelete));
            }
            return;
        }
        // Another date keeps its own date in its name; the same date (or a
        // name taken already) gets a free " - Copy" name. Two earlier
        // versions can carry one date (a file rewritten within its second):
        // never let the second replace the first.
        // A long name gives up the end of its stem to the date, never the
        // date or the extension.
        std::string aside = targetName;
        if (otherDate && keepsEarlier) {
            aside = storage::InsertBeforeExtension(
                targetName, CSyncDate(static_cast<long>(earlier.st_mtime)).ToSuffix());
        }
        const int code = storage::RenameAt(folderFd, targetName,
                                           storage::UniqueNameAt(folderFd, aside));
        if (code != result::kOk) {
            throw FSException(code);
        }
    }
    const int code = storage::RenameAt(folderFd, temporary, targetName);
    if (code != result::kOk) {
        throw FSException(code);
    }
}

void CFileSurveyor::EndFileReceive(int folderFd, const std::string& targetName,
                                   const CTransferMediaFileInfo& info, const CSyncDevice& device,
                                   const std::string* knownDigest, utils::CUniqueFd tmp) {
    CResumeDownload::ProceedEndFileReceive(folderFd, targetName, info, device, knownDigest,
                                           std::move(tmp));
    // The transfer date is informative; a settings write that fails must
    // not undo a file that is already in place. The settings hold it in
    // memory and write it with their next write (at the latest at the end
    // of the sync), so no upload waits for the settings file.
    //
    // A device uploads on its one connection thread: once this thread has
    // set the device's date within the current second, the next files of
    // that second (the date has whole seconds) need not set it again.
    thread_local std::string lastMac;
    thread_local std::time_t lastSecond = 0;
    const std::time_t second = std::time(nullptr);
    if (lastMac != device.mac || lastSecond != second) {
        (void)CSettingsManager::SaveLastTransferDateForDevice(device.mac,
                                                              CSyncDate::GetThisMoment());
        lastMac = device.mac;
        lastSecond = second;
    }
    // The file in place, as checked, under the path it has in the device
    // folder (its folders as stored, its name as placed): its digest stands
    // for it as long as its size and modification time do, so a fetch need
    // not read it again.
    path stored;
    if (storage::StoredPath(GetFilePathInDeviceFolder(info.file), storage::TraitsOfFolder(folderFd),
                            stored)) {
        const fs::path inDeviceFolder = stored.parent_path() / targetName;
        struct stat placed {};
        if (::fstatat(folderFd, targetName.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(placed.st_mode)) {
            (void)CFileHashes::AddWholeDigest(device.mac, inDeviceFolder, info.info.hash,
                                              static_cast<unsigned long long>(placed.st_size),
                                              CFileHashes::ModifiedNs(placed));
        } else {
            (void)CFileHashes::AddFile(device.mac, inDeviceFolder, info.info.hash);
        }
    }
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

    // Held until the file is placed: a relocation or "Make it again" waits
    // for it, and one that has begun refuses it (busy), the bytes drained.
    const CStorageGate::CShared hold = m_gate.TryShared();
    if (!hold) {
        CVRLog::LogData("RecieveMediaFile. The storage folder is being moved or made again");
        return refuse(result::kServerBusy);
    }
    if (info.file.filePath.empty()) {
        CVRLog::LogData("RecieveMediaFile. Empty path in FileInfo");
        return refuse(result::kFilesystemError);
    }
    const CSyncDevice device = connection.GetDevice();
    path relative;
    if (!BuildTarget(*this, device, info.file, relative)) {
        CVRLog::LogData("RecieveMediaFile. Can't create file path");
        return refuse(result::kFilesystemError);
    }
    storage::CUploadClaim claim(GetMainFolder() / relative);
    if (!claim.Held()) {
        CVRLog::LogData("RecieveMediaFile. File is being received on another connection: " +
                        (GetMainFolder() / relative).string());
        return refuse(result::kFilesystemError);
    }

    try {
        UploadPlace place;
        utils::CUniqueFd out;
        for (;;) {
            if (!OpenPlace(*this, relative, true, place, true)) {
                CVRLog::LogData("RecieveMediaFile. Can't create file path");
                return refuse(result::kFilesystemError);
            }
            ResolvePlaceCase(place);
            struct statvfs space {};
            if (::fstatvfs(place.folder.Get(), &space) != 0) {
                CVRLog::LogData("RecieveMediaFile. Can't read free space at " +
                                place.shown.parent_path().string() + ": " + std::strerror(errno));
                return refuse(result::kFilesystemError);
            }
            if (static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < size) {
                CVRLog::LogData("RecieveMediaFile. Not enough free space");
                return result::kNotEnoughSpace;
            }
            int refused = result::kOk;
            try {
                CResumeDownload::ProceedStartFileReceive(place.folder.Get(), place.name,
                                                         info.file, out);
            } catch (const FSException& e) {
                refused = e.Code();
            }
            // The folder kept from the last upload went since its check
            // (deleted from outside, a stale handle): once more, in the
            // folder as it is now (made again when missing), where the
            // "_tmp" of a resume may also be.
            if ((refused != result::kOk || !out.IsValid()) && place.kept &&
                FolderIsGone(place.folder.Get())) {
                ForgetKeptFolder();
                continue;
            }
            if (refused != result::kOk) {
                return refuse(refused);
            }
            break;
        }
        const path temporary = CResumeDownload::GetTmpPath(place.shown);
        if (!out.IsValid()) {
            CVRLog::LogData("RecieveMediaFile. Can't create tmp file. Path: " + temporary.string());
            return refuse(result::kFilesystemError);
        }
        const CUnfinishedUpload unfinished(*this, place, relative);

        sha256_context context;
        sha256_starts(&context);
        if (info.file.lastReceivedByte > 0 &&
            !HashExistingBytes(out.Get(), temporary, info.file.lastReceivedByte, context)) {
            return refuse(result::kFilesystemError);
        }

        int writeFailure = 0;
        const char* data = nullptr;
        size_t length = 0;
        uint64_t written = info.file.lastReceivedByte;
        uint64_t writtenBack = written;
        while (pieces.Next(data, length)) {
            if (writeFailure != 0) {
                continue;  // keep the stream in step; the bytes go nowhere
            }
            // Hashed first, while the piece the receive just wrote is still
            // in the cache; after a failed write the digest is not used.
            sha256_update(&context, reinterpret_cast<const uint8_t*>(data), length);
            if (!WriteFull(out.Get(), data, length)) {
                const int error = errno;
                CVRLog::LogData("RecieveMediaFile. Can't write tmp file " + temporary.string() +
                                ": " + std::strerror(error));
                writeFailure = storage::WriteFailureCode(error);
                continue;
            }
            written += length;
            if (written - writtenBack >= kWriteBackStep) {
                StartWriteBack(out.Get(), writtenBack, written - writtenBack);
                writtenBack = written;
            }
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
            // Kept for the digest that comes later; close() reports
            // deferred write errors of some file systems.
            if (::close(out.Release()) != 0) {
                CVRLog::LogData("RecieveMediaFile. Can't close tmp file " + temporary.string() +
                                ": " + std::strerror(errno));
                return storage::WriteFailureCode(errno);
            }
            return result::kOk;
        }
        uint8_t digest[32];
        sha256_finish(&context, digest);
        const std::string computed = Sha256DigestToHex(digest);
        EndFileReceive(place.folder.Get(), place.name, info, device, &computed, std::move(out));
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
    path relative;
    if (!BuildTarget(*this, device, info.file, relative)) {
        CVRLog::LogData("RecieveMediaFile. Can't create file path");
        return result::kFilesystemError;
    }
    storage::CUploadClaim claim(GetMainFolder() / relative);
    if (!claim.Held()) {
        CVRLog::LogData("EndFileReceive. File is being received on another connection: " +
                        (GetMainFolder() / relative).string());
        return result::kFilesystemError;
    }
    try {
        UploadPlace place;
        if (!OpenPlace(*this, relative, true, place)) {
            CVRLog::LogData("RecieveMediaFile. Can't create file path");
            return result::kFilesystemError;
        }
        ResolvePlaceCase(place);
        const CUnfinishedUpload unfinished(*this, place, relative);
        EndFileReceive(place.folder.Get(), place.name, info, device);
        return result::kOk;
    } catch (const FSException& e) {
        return e.Code();
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("EndFileReceive. ") + e.what());
        return result::kFilesystemError;
    }
}
