#pragma once
// The resume rules of one device's uploads: whether the server lacks a
// file's version, where the bytes received so far lie ("<target>_tmp"),
// how an upload continues from them, and the digest check that decides
// whether a received file may be placed. Everything an upload needs to
// resume is the "_tmp" file on disk; nothing is kept in memory between
// commands.

#include <map>
#include <set>
#include <string>

#include <boost/filesystem/path.hpp>

#include "foundation/UniqueFd.h"
#include "store/CMediaFile.h"
#include "store/CSyncDevice.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/FileSystemTraits.h"

// Holds the device folder (<storage>/<device name>) and the folders of a
// list's entries as it looks them up; one thread at a time. The device
// folder must already be a checked, contained path
// (CFileSurveyor::GetDeviceFolder).
class CResumeDownload {
public:
    using path = boost::filesystem::path;

    // Looks files up below `deviceFolderFd`, the device folder as opened
    // from the storage folder's handle (borrowed: it must outlive this).
    CResumeDownload(const path& deviceFolder, int deviceFolderFd);
    // Opens `deviceFolder` itself, for callers that hold no handle.
    explicit CResumeDownload(const path& deviceFolder);

    // True when the server lacks this version of `file`: no regular file
    // is stored at its target, or the stored one has another last-write
    // time. Then, when a regular "_tmp" exists, its size becomes
    // `file.lastReceivedByte` (the resume offset); without one the device's
    // own offset stays. Nothing is looked up through a symbolic link: a
    // link on the way counts as nothing stored (its upload is refused
    // later), so a planted link tells the device nothing about what lies
    // outside the storage. False, and a log line, for a path that would
    // leave the device folder: it can never be uploaded.
    bool FileNeedsBackup(CMediaFile& file) const;

    // False, and a log line, for a file whose path would leave the device
    // folder (or names the category folder itself): it can never be
    // uploaded, so no reply lists it.
    static bool IsUploadablePath(const CMediaFile& file);
    // The path inside the device folder `file` is stored under on a file
    // system of `traits` (store/SafeNames.h); false, and a log line,
    // when it would leave the device folder; true with `stored` empty when
    // the disk takes no form of its name.
    static bool StoredPathOf(const CMediaFile& file, const storage::FileSystemTraits& traits,
                             path& stored);

    // `target` with "_tmp" appended to its whole name.
    static path GetTmpPath(const path& target);

    // Opens the "_tmp" of `targetName` in the open folder `folderFd` into
    // `out`, never through a symbolic link: created (mode 0644) or emptied,
    // and marked as this server's partial upload, when
    // `file.lastReceivedByte` is 0, else opened for reading and
    // appending, which requires a regular "_tmp" of exactly that many bytes
    // (they can then be read back through `out` with pread). `out` stays
    // invalid when the open failed (logged; the caller checks). Throws
    // CFileSurveyor::FSException 1010 when the offset does not match the
    // "_tmp" (nothing is changed).
    static void ProceedStartFileReceive(int folderFd, const std::string& targetName,
                                        const CMediaFile& file, utils::CUniqueFd& out);

    // The digest check of the "_tmp" of `targetName` in `folderFd`:
    // `knownDigest` when given (the digest computed while the bytes
    // arrived), else the full SHA-256 read from the "_tmp". `tmp` is the
    // "_tmp" still open from writing; without it the "_tmp" is opened here,
    // never through a link. A digest that cannot be computed (1003) or
    // differs from `info.info.hash` (1004) deletes the "_tmp" and throws
    // CFileSurveyor::FSException. A match gives the "_tmp" mode 0644 and
    // the upload's last-modified time through its descriptor, syncs it to
    // the disk and closes it (a failed sync throws 1003 or 1006 and deletes
    // the "_tmp", whose bytes can no longer be trusted; a late error of the
    // close throws the same and keeps it), places it beside the earlier
    // versions of `device`'s file (CFileSurveyor::CheckAndOrderFS, which may
    // throw too) and syncs the folder (1003 when that fails: the file is
    // placed but not known to be on the disk). On return the file and its
    // name are on the disk.
    static void ProceedEndFileReceive(int folderFd, const std::string& targetName,
                                      const CTransferMediaFileInfo& info,
                                      const CSyncDevice& device,
                                      const std::string* knownDigest = nullptr,
                                      utils::CUniqueFd tmp = utils::CUniqueFd());

private:
    // The folder of a device-relative path ("Photo" for "Photo/IMG.JPG"),
    // opened once per list; -1 when it cannot be reached without a link.
    int EntryFolder(const path& relativeFolder) const;
    // On a disk that folds case: `name`'s case twin where that is what the
    // folder `folder` (its path `key`) holds for it (SafeNames.h).
    std::string ResolveCase(int folder, const std::string& key, const std::string& name) const;

    const path m_deviceFolder;
    utils::CUniqueFd m_ownDeviceFd;
    int m_deviceFd = -1;
    mutable std::map<std::string, utils::CUniqueFd> m_entryFolders;
    // What the device folder's file system takes, found at the first entry.
    mutable storage::FileSystemTraits m_traits;
    mutable bool m_traitsKnown = false;
    // The exact names of folders read for ResolveCase, by folder.
    mutable std::map<std::string, std::set<std::string>> m_exactNames;
};
