// How stored files leave the store: the browse list with its new-file
// flags, the new-file count, and the one routine that streams a stored file
// (or a rendition of it) to a device connection.

#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "foundation/FdIo.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/Sha256File.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "foundation/XmlText.h"
#include "store/CBrowseListing.h"
#include "store/CFileHashes.h"
#include "store/CFileListBrowsed.h"
#include "store/CMSThumbnail.h"
#include "store/CMediaFileExt.h"
#include "store/CMediaFileListExt.h"
#include "store/CSettingsManager.h"
#include "store/CTransferInfo.h"
#include "store/CTransferInfoExt.h"
#include "store/FileSystemOps.h"
#include "store/IMediaConnection.h"
#include "store/MessageRecords.h"
#include "store/FileSystemTraits.h"
#include "store/FolderEntries.h"
#include "store/FolderWalk.h"
#include "store/RegularFileOpen.h"
#include "store/SafeNames.h"
#include "store/UploadTmpName.h"

namespace fs = boost::filesystem;

namespace {

// Pieces of a file on the wire; one buffer of this size is reused.
constexpr size_t kSendPieceBytes = 2097152;
// Above this size the digest takes long enough for the device to give up
// without pings.
constexpr unsigned long long kLongTermSize = 20000000ULL;
// Types 1, 2 and 4: what the new-file count covers.
constexpr int kNewFilesMask = 255;

// The digest of exactly the first `size` bytes of the open file: what the
// header announces is then what the bytes sent add up to, even when the
// file grows meanwhile. False (logged) when fewer bytes could be read.
bool DigestOfFirstBytes(int fd, unsigned long long size, const fs::path& file,
                        std::vector<char>& piece, std::string& digest) {
    sha256_context context;
    sha256_starts(&context);
    uint64_t hashed = 0;
    const bool read = Sha256UpdateFromFile(context, fd, size,
                                           reinterpret_cast<uint8_t*>(piece.data()), piece.size(),
                                           &hashed);
    if (!read || hashed != size) {
        CVRLog::LogData("Can't open file to check SHA " + file.string() + ": " +
                        (!read ? std::strerror(errno) : "the file got shorter"));
        return false;
    }
    uint8_t bytes[32];
    sha256_finish(&context, bytes);
    digest = Sha256DigestToHex(bytes);
    return true;
}

// The stored file `relative` (below the storage folder) to send or to make
// a rendition of, opened once with no symbolic link on the way; the bytes,
// the digest and the picture all come from this descriptor. Missing: an
// invalid descriptor and `missing` set. Throws 1003 (logged) for a link or
// anything but a regular file, so a pipe or device node placed in the
// storage is refused instead of blocking the connection.
utils::CUniqueFd OpenStoredFile(const CFileSurveyor& surveyor, const fs::path& relative,
                                struct stat& info, bool& missing) {
    const fs::path shown = surveyor.GetMainFolder() / relative;
    const CFileSurveyor::FolderHandle root = surveyor.MainFolderHandle();
    std::string reason = root ? std::string() : std::strerror(errno);
    utils::CUniqueFd fd;
    if (root) {
        fd = storage::OpenRegularFileBeneath(root->Get(), relative.string(), info, reason);
    }
    missing = !fd.IsValid() && root && errno == ENOENT;
    if (!fd.IsValid() && !missing) {
        CVRLog::LogData("SendFile. Can't open the file " + shown.string() + ": " + reason);
        throw CFileSurveyor::FSException(result::kFilesystemError);
    }
    return fd;
}

// Where a stored file's digest is kept in the hash cache: its owner and its
// path inside the device folder.
struct CachedDigestKey {
    const std::string& mac;
    const fs::path& inDeviceFolder;
};

// The one sending routine over a file already open: the header (size left
// after `offset` and the digest of the whole file; the 2013 request when
// `pending`), then exactly that many bytes in 2 MiB pieces. With `cached`,
// the digest comes from the hash cache when it holds the whole file's for
// this size and modification time; a digest read from the file is then
// kept there. Throws FSException 1010 (offset past the end) or 1003
// (digest) before anything is sent.
bool SendOpenFile(IMediaConnection& connection, int fd, const struct stat& info,
                  const fs::path& file, unsigned long long offset, bool pending,
                  const CachedDigestKey* cached = nullptr) {
    // The size of the file actually opened, so a rename meanwhile cannot
    // mix two files' sizes and bytes.
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    if (offset > size) {
        CVRLog::LogData(connection.GetConnectionInfo() + " SendFile. Offset " +
                        std::to_string(offset) + " is past the end of \"" + file.string() +
                        "\" (" + std::to_string(size) + " bytes)");
        throw CFileSurveyor::FSException(result::kResumeOffsetMismatch);
    }

    std::vector<char> piece(static_cast<size_t>(std::min<unsigned long long>(
        kSendPieceBytes, std::max<unsigned long long>(size, 1))));
    const long long modifiedNs = CFileHashes::ModifiedNs(info);
    std::string digest;
    if (std::optional<std::string> known =
            cached != nullptr ? CFileHashes::FindWholeDigest(cached->mac, cached->inDeviceFolder,
                                                             size, modifiedNs)
                              : std::nullopt) {
        digest = std::move(*known);
    } else {
        const bool longTerm = size > kLongTermSize;
        if (longTerm) {
            (void)connection.StartLongTerm();
        }
        const bool digested = DigestOfFirstBytes(fd, size, file, piece, digest);
        if (longTerm) {
            connection.StopLongTerm();
        }
        if (!digested) {
            CVRLog::LogData(connection.GetConnectionInfo() +
                            " SendFile. Can't calculate hash for file \"" + file.string() + "\"");
            throw CFileSurveyor::FSException(result::kFilesystemError);
        }
        // Kept only when nothing changed the file while it was read.
        struct stat after {};
        if (cached != nullptr && ::fstat(fd, &after) == 0 &&
            static_cast<unsigned long long>(after.st_size) == size &&
            CFileHashes::ModifiedNs(after) == modifiedNs) {
            (void)CFileHashes::AddWholeDigest(cached->mac, cached->inDeviceFolder, digest, size,
                                              modifiedNs);
        }
    }

    const unsigned long long left = size - offset;
    bool sent = pending ? connection.SendPendingFileHeader(
                              CTransferInfoExt(left, digest, fs_ops::GetFileName(file)))
                        : connection.SendTransferInfo(CTransferInfo(left, digest), result::kOk);
    unsigned long long position = offset;
    while (sent && position < size) {
        const size_t want =
            static_cast<size_t>(std::min<unsigned long long>(piece.size(), size - position));
        const ssize_t got = ReadFullAt(fd, piece.data(), want, position);
        if (got != static_cast<ssize_t>(want)) {
            // The header promised these bytes; the device cannot tell a
            // short file from a stalled one, so the connection must end.
            CVRLog::LogData(connection.GetConnectionInfo() + " SendFile. Can't read \"" +
                            file.string() + "\" at " + std::to_string(position) + ": " +
                            (got < 0 ? std::strerror(errno) : "the file got shorter"));
            return false;
        }
        sent = connection.SendRaw(piece.data(), want);
        position += want;
    }
    return sent;
}

// One listing's walk of the category folder open as `folderFd` (shown as
// `folder`), its files' relative paths starting at `relative`. No link is
// followed and no file is read through one: links are left out (logged),
// and every size, date and digest comes from the entry in the folder the
// walk holds open. False when part of it could not be read (logged).
bool ListCategoryFolder(CBrowseListing& out, int folderFd, const fs::path& folder,
                        const fs::path& relative, const CSyncDevice& owner,
                        const MediaFileType& type, CFileListBrowsed& registry, bool countOnly) {
    const fs::path category = CFileSurveyor::GetFolderByFileType(type);
    return storage::WalkFolderTree(
        folderFd, "GetMediaFileListExt", [&](const storage::WalkEntry& entry) {
            const fs::path inFolder = fs::path(entry.folder) / entry.name;
            if (!IsPlainText(entry.name)) {
                // Stored by an older version or put there by hand: a name
                // the reply cannot carry is left out, with what lies below.
                CVRLog::LogData("GetMediaFileListExt: left out \"" + (folder / inFolder).string() +
                                "\": its name holds a control character or is not UTF-8");
                return false;
            }
            if (entry.kind == storage::EEntryKind::kLink) {
                CVRLog::LogData("GetMediaFileListExt: left out \"" + (folder / inFolder).string() +
                                "\": a symbolic link is not followed");
                return false;
            }
            if (entry.kind != storage::EEntryKind::kFile) {
                return entry.kind == storage::EEntryKind::kFolder;
            }
            if (fs_ops::FileIsHidden(entry.name) ||
                storage::IsLegacyUploadTmp(entry.folderFd, entry.name)) {
                return false;
            }
            const fs::path filePath = relative / inFolder;
            const fs::path inDeviceFolder = category / filePath;
            if (countOnly) {
                if (registry.IsNew(owner.mac, inDeviceFolder, CFileListBrowsed::CFileBrowsed())) {
                    out.AddCounted();
                }
                return false;
            }
            struct stat info {};
            if (::fstatat(entry.folderFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode)) {
                return false;  // gone meanwhile
            }
            const int entryFolder = entry.folderFd;
            const std::string& name = entry.name;
            const std::string hash = CFileHashes::GetHashForFile(
                owner.mac, inDeviceFolder, [&](std::string& digest) {
                    struct stat opened {};
                    std::string reason;
                    const utils::CUniqueFd fd =
                        storage::OpenRegularFileBeneath(entryFolder, name, opened, reason);
                    if (!fd.IsValid()) {
                        CVRLog::LogData("Can't open file to check SHA " +
                                        (folder / inFolder).string() + ": " + reason);
                        return false;
                    }
                    return CFileSurveyor::CalculateSHA256(fd.Get(), (folder / inFolder).string(),
                                                          digest, true);
                });
            CFileListBrowsed::CFileBrowsed browsed;
            browsed.lmd = CSyncDate(static_cast<long>(info.st_mtime));
            browsed.seen = true;
            const bool isNew = !registry.IsAlreadyBrowsed(owner.mac, inDeviceFolder, browsed);
            // Listed under the device's own name where it was stored
            // under another; keys stay the stored path.
            out.Add(owner.mac, storage::DevicePath(filePath).string(), info.st_mtime, browsed.lmd.IsValid(), type,
                    static_cast<unsigned long long>(info.st_size), hash, isNew);
            return false;
        });
}

// The stored form of a path inside a device folder, on the storage's disk
// (store/SafeNames.h). False when the disk takes no form of it.
// On a disk that folds case, a file stored as its case twin is the one
// asked for (SafeNames.h).
bool StoredPathIn(const CFileSurveyor& surveyor, const fs::path& inDevice, fs::path& stored,
                  const fs::path& deviceFolderName) {
    const CFileSurveyor::FolderHandle root = surveyor.MainFolderHandle();
    const storage::FileSystemTraits traits = storage::TraitsOfFolder(root ? root->Get() : -1);
    if (!storage::StoredPath(inDevice, traits, stored)) {
        return false;
    }
    if (traits.foldsCase && root && !deviceFolderName.empty() && stored.has_parent_path()) {
        const fs::path twin =
            stored.parent_path() / storage::CaseTwinName(stored.filename().string());
        struct stat info {};
        if (::fstatat(root->Get(), (deviceFolderName / twin).c_str(), &info,
                      AT_SYMLINK_NOFOLLOW) == 0) {
            stored = twin;
        }
    }
    return true;
}

// The owner's registry file: the application folder and the MAC's file
// name. An unusable MAC gives the bare folder, which the registry refuses.
std::wstring RegistryPathFor(const std::string& mac) {
    return std::wstring(GetAllUsersApplicationPath()) + CFileListBrowsed::ComposePathByMAC(mac);
}

// A placeholder record (an unknown MAC) must not leave a registry behind.
bool IsRegistered(const CSyncDevice& owner) {
    return !CSettingsManager::GetKeyForDeviceMAC(owner.mac).empty();
}

}  // namespace

std::vector<MediaFileType> CFileSurveyor::ParseFileTypes(const int& mask) {
    std::vector<MediaFileType> types;
    for (int t = 1; t < 9999; t <<= 1) {
        if ((mask & t) != 0 && t != 8 && t != 16 && t != 32 && t != kCustomFile &&
            t != kSyncFolderFile) {
            types.push_back(t);
        }
    }
    return types;
}

void CFileSurveyor::IterateFilesInFolder(CMediaFileListExt& out, const path& folder,
                                         path relative, const CSyncDevice& owner,
                                         const MediaFileType& type, CFileListBrowsed& registry,
                                         bool countOnly) {
    utils::CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno == ENOENT) {
            return;
        }
        throw fs::filesystem_error("IterateFilesInFolder: can't open", folder,
                                   boost::system::error_code(errno, boost::system::system_category()));
    }
    CBrowseListing listing;
    const bool complete =
        ListCategoryFolder(listing, fd.Get(), folder, relative, owner, type, registry, countOnly);
    listing.AppendTo(out);
    if (!complete) {
        throw fs::filesystem_error("IterateFilesInFolder: part of the folder can't be read", folder,
                                   boost::system::error_code(EIO, boost::system::system_category()));
    }
}

int CFileSurveyor::GetMediaFileListExt(CMediaFileListExt& out,
                                       const CRequestMediaFileList& request,
                                       bool countOnly) const {
    CBrowseListing listing;
    const int code = GetMediaFileListExt(listing, request, countOnly);
    listing.AppendTo(out);
    return code;
}

int CFileSurveyor::GetMediaFileListExt(CBrowseListing& out, const CRequestMediaFileList& request,
                                       bool countOnly) const {
    const std::vector<MediaFileType> types = ParseFileTypes(request.fileTypes);
    const std::vector<CSyncDevice> owners =
        request.mac.empty() ? CSettingsManager::GetDevicesInfo()
                            : std::vector<CSyncDevice>{CSettingsManager::GetDeviceByMAC(request.mac)};
    // Shared by all owners: two devices of one name share one folder, and
    // every type from 256 up maps to "Photo".
    std::set<path> walked;
    try {
        for (const CSyncDevice& owner : owners) {
            path deviceFolder;
            if (!IsPlainText(owner.mac)) {
                CVRLog::LogData("GetMediaFileListExt: the MAC of a device holds a control "
                                "character; its files are not listed");
                continue;
            }
            if (!GetDeviceFolder(owner.name, deviceFolder)) {
                CVRLog::LogData("GetMediaFileListExt: device name of " + owner.mac +
                                " is no usable folder name; its files are not listed");
                continue;
            }
            CFileListBrowsed registry;
            (void)registry.Initialize(RegistryPathFor(owner.mac));
            for (const MediaFileType type : types) {
                const path inStorage = deviceFolder.filename() / GetFolderByFileType(type);
                const path folder = deviceFolder / GetFolderByFileType(type);
                if (!walked.insert(folder).second) {
                    continue;
                }
                utils::CUniqueFd folderFd;
                if (!OpenStorageFolder(inStorage, false, folderFd)) {
                    if (errno == ENOENT) {
                        continue;  // nothing of this type yet
                    }
                    CVRLog::LogData("GetMediaFileListExt: not listed \"" + folder.string() +
                                    "\": " + storage::DescribeOpenError(errno));
                    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) {
                        continue;
                    }
                    return result::kFilesystemError;
                }
                if (!ListCategoryFolder(out, folderFd.Get(), folder, path(), owner, type, registry,
                                        countOnly)) {
                    return result::kFilesystemError;
                }
            }
            // Unchanged, the file stays as it is: a registry of a large
            // library is megabytes, written and synced for nothing.
            if (!countOnly && IsRegistered(owner) && registry.IsChanged()) {
                (void)registry.Save();
            }
        }
    } catch (const fs::filesystem_error& error) {
        CVRLog::LogData(std::string("GetMediaFileListExt: ") + error.what());
        return result::kFilesystemError;
    }
    return result::kOk;
}

int CFileSurveyor::CountNewFiles(const std::string& /*mac*/, CNewFilesInfo& info) const {
    CRequestMediaFileList request;
    request.fileTypes = kNewFilesMask;
    CBrowseListing list;
    const int code = GetMediaFileListExt(list, request, true);
    info.quantity = list.size();
    return code;
}

bool CFileSurveyor::SendFileToSocket(IMediaConnection& connection, const path& file,
                                     const unsigned long long& offset, bool pending) {
    // A file the user chose to send may be reached through a link; a file a
    // device names must be the stored file itself.
    struct stat info {};
    std::string reason;
    const utils::CUniqueFd fd = storage::OpenRegularFileForReading(
        file, info, reason, pending ? storage::EFinalLink::kFollow : storage::EFinalLink::kRefuse);
    if (!fd.IsValid()) {
        CVRLog::LogData("SendFile. Can't open the file " + file.string() + ": " + reason);
        throw FSException(result::kFilesystemError);
    }
    return SendOpenFile(connection, fd.Get(), info, file, offset, pending);
}

bool CFileSurveyor::SendFileToSocket(IMediaConnection& connection, const path& file) const {
    try {
        return SendFileToSocket(connection, file, 0, true);
    } catch (const FSException&) {
        return false;
    } catch (const fs::filesystem_error& error) {
        CVRLog::LogData(connection.GetConnectionInfo() + " SendFile: " + error.what());
        return false;
    }
}

bool CFileSurveyor::SendMediaFile(const CMediaFileExt& request, IMediaConnection& connection,
                                  const FileScaleType& scale) const {
    const CSyncDevice owner = CSettingsManager::GetDeviceByMAC(request.ownerMac);
    path relative;
    path deviceFolder;
    if (!GetDeviceFolder(owner.name, deviceFolder) ||
        !StoredPathIn(*this, GetFilePathInDeviceFolder(request.file), relative,
                      deviceFolder.filename()) ||
        !fs_ops::IsContainedRelativePath(relative)) {
        CVRLog::LogData(connection.GetConnectionInfo() +
                        " SendMediaFile. Refused a path outside the device folder");
        return connection.SendCodeOnly(result::kFileNotFound);
    }
    const path file = deviceFolder / relative;
    try {
        struct stat info {};
        bool missing = false;
        const utils::CUniqueFd fd =
            OpenStoredFile(*this, deviceFolder.filename() / relative, info, missing);
        if (missing) {
            return connection.SendCodeOnly(result::kFileNotFound);
        }
        if (scale == kScaleOriginal) {
            // The path the upload recorded the digest under.
            const CachedDigestKey key{owner.mac, relative};
            return SendOpenFile(connection, fd.Get(), info, file, request.file.lastReceivedByte,
                                false, &key);
        }
        CMSThumbnail thumbnail(file, request.file.fileType, scale, connection.GetDevice());
        thumbnail.SetReadDescriptor(fd.Get());
        // A large picture takes a while to decode, and a busy server makes
        // it wait for a decode slot first: the device hears pings meanwhile.
        (void)connection.StartLongTerm();
        const bool created = thumbnail.Create();
        connection.StopLongTerm();
        if (!created) {
            CVRLog::LogData(connection.GetConnectionInfo() + " SendMediaFile. Can't get thumbnail");
            return connection.SendCodeOnly(result::kThumbnailUnsupported);
        }
        const std::vector<char>& picture = thumbnail.Output();
        if (!connection.SendTransferInfo(
                CTransferInfo(picture.size(), CalculateSHA256(picture)), result::kOk)) {
            return false;
        }
        return connection.SendRaw(picture.data(), picture.size());
    } catch (const FSException& error) {
        return connection.SendCodeOnly(error.Code());
    } catch (const fs::filesystem_error& error) {
        CVRLog::LogData(connection.GetConnectionInfo() + " SendMediaFile: " + error.what());
        return false;
    }
}

bool CFileSurveyor::SendBalancedFile(const CBalancedFileInfo& info,
                                     IMediaConnection& connection) const {
    const CSyncDevice owner = CSettingsManager::GetDeviceByMAC(info.ownerMac);
    path relative;
    path deviceFolder;
    if (info.relPath.empty() || !GetDeviceFolder(owner.name, deviceFolder) ||
        !StoredPathIn(*this,
                      GetFolderByFileType(kSyncFolderFile) / path(utf16_to_utf8(info.relPath)),
                      relative, deviceFolder.filename()) ||
        !fs_ops::IsContainedRelativePath(relative)) {
        CVRLog::LogData(connection.GetConnectionInfo() +
                        " SendBalancedFile. Refused a path outside the Sync Folder");
        return connection.SendCodeOnly(result::kFileNotFound);
    }
    const path file = deviceFolder / relative;
    try {
        struct stat stored {};
        bool missing = false;
        const utils::CUniqueFd fd =
            OpenStoredFile(*this, deviceFolder.filename() / relative, stored, missing);
        if (missing) {
            return connection.SendCodeOnly(result::kFileNotFound);
        }
        return SendOpenFile(connection, fd.Get(), stored, file, info.startOffset, false);
    } catch (const FSException& error) {
        return connection.SendCodeOnly(error.Code());
    } catch (const fs::filesystem_error& error) {
        CVRLog::LogData(connection.GetConnectionInfo() + " SendBalancedFile: " + error.what());
        return false;
    }
}
