#pragma once
// The storage manager: where the storage folder is, how it is laid out (one
// folder per device, one folder per file category inside it), its check at
// start-up, a device's folders at authorisation, relocation of the whole
// folder, unlinking a device's folder, reception and listing. The small
// file-system functions these are built from are in store/FileSystemOps.h.
// Everything but the storage folder path lives on disk.
//
// Layout: <storage>/<device name>/<category>/<file>, the category being
// "Photo", "Screenshot", "Video", "Custom" or "Sync Folder". Custom and Sync
// Folder files keep the device's sub-folders; the others keep only the last
// component of the device's path.
//
// Every path built from text a device sent goes through fs_ops::IsSafeName
// (device names, MACs) or fs_ops::IsContainedRelativePath (relative file
// paths, checked on the path actually built) before it reaches the file
// system.

#include <sys/types.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/AutoSection.h"
#include "foundation/UniqueFd.h"
#include "store/CMediaFile.h"
#include "store/CSyncDate.h"
#include "store/CSyncDevice.h"
#include "store/DeviceFolders.h"
#include "store/MediaFileType.h"
#include "store/StorageGate.h"

class CBalancedFileList;
class CBrowseListing;
class CFileListBrowsed;
class CMediaFileList;
class CMediaFileListExt;
class IMediaConnection;
struct CBalanceInfo;
struct CBalancedFileInfo;
struct CMediaFileExt;
struct CNewFilesInfo;
struct CRequestMediaFileList;
struct CTransferMediaFileInfo;

// Process-wide singleton, made on first use and never destroyed before the
// process ends. Thread-safe: the storage folder path is guarded by m_section
// (every read is a copy taken under it); file operations run unlocked on the
// caller's thread. Work on the folder's contents and the work that replaces
// the folder are kept apart by the gate (Gate()): the facade and the
// connection handler hold it shared around every operation on the folder,
// a relocation and "Make it again" hold it exclusive. Lock order: the
// gate's lock before m_section.
class CFileSurveyor final : public IDeviceFolders {
public:
    using path = boost::filesystem::path;

    // Thrown only inside the storage code and caught by every public
    // operation, which returns its code; it never leaves the store.
    class FSException : public std::exception {
    public:
        explicit FSException(int code) : m_code(code) {}
        ~FSException() override = default;
        // Empty: the code is the whole message.
        const char* what() const noexcept override { return ""; }
        int Code() const { return m_code; }

    private:
        int m_code;
    };

    // The one instance (never null), made on first use.
    static CFileSurveyor* Instance();

    CFileSurveyor(const CFileSurveyor&) = delete;
    CFileSurveyor& operator=(const CFileSurveyor&) = delete;

    // Where Initialize reports a missing storage folder (true). The server
    // core registers its SetStorageLost here at start; the store cannot call
    // it directly. An empty function (the default) drops the report.
    static void SetStorageLostCallback(std::function<void(bool)> callback);

    // Where Initialize looks for the first-run marker; GetFirstRunMarkerPath()
    // ("www/fr.dat" beside bin/) unless set. Tests point it into their own
    // folder, since the build tree's web folder is shared by every test.
    static void SetFirstRunMarkerPath(const path& marker);

    // Makes the next Initialize a first run, as the first-run marker does:
    // the bridge calls it when the application folder held no settings file
    // (a new installation) or was just filled by the migration from the
    // previous version, whose storage folder it made.
    static void SetFirstRun();

    // Deletes the first-run marker, if there is one, without a first run
    // (logged): the bridge calls it when the application folder already
    // holds its settings file. A marker left by a start that ended before
    // Initialize took it would otherwise make a missing storage folder the
    // settings name (an unmounted disk's empty mount point) anew.
    static void ForgetFirstRunMarker();

    // Start-up check. On the first run (the marker "www/fr.dat" exists, or
    // SetFirstRun was called) the marker is deleted and the storage folder
    // created with its storage marker. Otherwise a storage folder that
    // holds its marker is cleared of partial uploads abandoned long ago; a
    // non-empty folder that never had the marker (the storage of an
    // installation older than the marker, or a folder a user made) is given
    // one at this, its first start, and treated the same. Anything else (no
    // folder, an empty one, or one whose marker went) is reported through
    // the storage-lost callback and nothing is created in it. "First start"
    // means the settings do not name this folder as the one last known to
    // hold the marker (CSettingsManager::RetrieveMarkedFolderPath).
    void Initialize();

    // True when the storage folder path leads to a folder holding the
    // storage marker: the storage itself, not the empty mount point an
    // unmounted disk leaves at its path, nor a folder put in its place. A
    // folder handle opened before is dropped when the path no longer leads
    // to its folder (the storage was deleted, replaced or unmounted).
    bool MainFolderExists() const;

    // ----- The storage marker -----
    //
    // A hidden file, kStorageMarkerName, in every storage folder the server
    // makes or is given. Listings skip it, as every name beginning with ".",
    // and a relocation carries it along. Only a folder holding it is taken
    // for the storage: uploads into an unmounted disk's mount point would
    // land on the system disk and vanish under the disk once it is back.

    static const char kStorageMarkerName[];
    // The errno of a failed open below the storage folder when the storage
    // folder itself is not there: missing, or without its marker.
    static constexpr int kStorageLostError = ENOMEDIUM;

    // Writes the marker into the existing folder `folder`, synced to the
    // disk with its folder entry. True when the marker is there afterwards
    // (also when it was there before); false, logged, otherwise.
    static bool WriteStorageMarker(const path& folder);
    // True when `folder` is a folder holding the marker (a regular file).
    static bool HoldsStorageMarker(const path& folder);

    // ----- Opening below the storage folder -----
    //
    // The storage folder itself may be a symbolic link; it is resolved
    // once, when its handle is opened. Below it nothing is followed: every
    // path the store opens, creates, renames or deletes there is reached
    // from this handle without crossing a symbolic link, so a link planted
    // in a device folder makes the operation fail instead of leading
    // outside.

    // An open descriptor of the storage folder, shared with every operation
    // using it (relocation replaces it, never closes it under a user).
    using FolderHandle = std::shared_ptr<const utils::CUniqueFd>;

    // The storage folder's handle; null (errno set) when the folder cannot
    // be opened, kStorageLostError when it is missing or lacks its marker.
    // It is kept for the next caller only while the gate has shared
    // holders, and dropped when the last of them leaves: no descriptor of
    // the storage stays open while nobody works on it, so its disk can be
    // unmounted. While kept it stays the storage, wherever its path leads
    // later, until MainFolderExists sees the path lead to another folder.
    FolderHandle MainFolderHandle() const;
    // Makes the next MainFolderHandle open the folder afresh.
    void ForgetMainFolderHandle() const;
    // Makes the next folder opened as the storage have its file system's
    // traits found again (called with the section held).
    void ForgetOpenedFolder() const;

    // Opens the folder `relative` (below the storage folder, elements
    // joined by '/'; empty for the storage folder itself) into `folder`,
    // making missing folders (mode 0755) when `create`. False, with errno
    // set and nothing logged, when it cannot be opened: ENOENT when missing,
    // ELOOP/ENOTDIR/EXDEV when a symbolic link or a file lies on the way,
    // kStorageLostError when the storage folder itself is not there.
    bool OpenStorageFolder(const path& relative, bool create, utils::CUniqueFd& folder) const;

    // The storage folder made again ("Make it again" on the web site): 0
    // when it exists or was created and holds its marker, 1 when not, 101
    // while a relocation runs. The user has chosen it, so an existing
    // folder without the marker gets one. Unless `confirmed`, nothing is
    // made (1, logged) where the folder would land on another file system
    // than the storage was on (RecreateLandsElsewhere). Holds the gate
    // exclusive.
    [[nodiscard]] int RecreateMainFolder(bool confirmed = false);

    // True when the storage folder, made again now, would land on another
    // file system than the one the marked storage was last seen on: its
    // disk is not mounted, and the folder would go onto the disk below the
    // empty mount point. `recorded` and `landing` name the two mount
    // points. False when no file system was recorded.
    bool RecreateLandsElsewhere(std::string& recorded, std::string& landing) const;

    // Why the storage folder is not there, for a person: its disk is not
    // mounted, it was renamed, moved or deleted, or its marker went.
    // Empty when it is there.
    std::string DescribeMissingStorage() const;

    // The bytes free to an ordinary user on the storage folder's file
    // system, asked by path (no descriptor is kept). False (errno set) when
    // it cannot be asked.
    bool StorageFreeSpace(unsigned long long& bytes) const;

    // The mount point of the file system holding `p`, or holding its
    // deepest existing ancestor when `p` does not exist.
    static path MountPointOf(const path& p);

    // The gate of the storage folder (store/StorageGate.h).
    CStorageGate& Gate() { return m_gate; }

    path GetMainFolder() const;
    void SetMainFolder(const path& folder);
    // The storage folder path as code points.
    std::wstring GetMainFolderPathWStr() const;

    // True when `folder` names the current storage folder, however spelled:
    // compared after resolving links, "." and ".." as far as the path exists
    // and dropping trailing separators. False, without a file-system call,
    // for an empty text or one that holds no Unicode or a control character.
    bool IsMainFolder(const std::wstring& folder) const;

    // Moves the whole storage folder to `folder` (CFileSurveyorRelocation.cpp).
    // Where the old and the new place lie on one file system the folder is
    // renamed and both parents synced; elsewhere it is copied, marked,
    // flushed to the disk, and the old folder is deleted (and that synced)
    // only after the settings name the new one. Returns 0 (also when
    // `folder` is the current storage folder, however spelled), 1001
    // (empty, relative, holding a control character, a "." or ".."
    // element or a link on its way, not a folder, or cannot be made),
    // 1008 (an existing non-empty folder), 1013 (inside the current
    // storage folder), 1007 (its parent does not exist and `makeParents`
    // is false; the copy failed: no space, a storage folder missing or
    // without its marker, file-system error, not flushed) or the settings'
    // code (1002). A text with a control character is refused before any
    // file-system call. On failure the old folder and the settings are
    // unchanged, and every folder the move made (the target, missing
    // parents) is removed again; a target that existed before is emptied
    // but kept.
    // REQUIRES: the caller holds the gate exclusive (the server core's
    // RelocateStorage, which also sets the server busy).
    [[nodiscard]] int SetMainFolderPath(const std::wstring& folder, bool makeParents = false);

    // True when `folder` is an absolute path whose parent folder does not
    // exist: a move there needs the user's word that it may be made.
    static bool StorageParentMissing(const std::wstring& folder);
    // Why the last SetMainFolderPath failed where that is known, in words
    // for the user (free space needed and available, a missing storage
    // folder or parent); empty after a success or an unknown cause.
    std::string LastMoveFailure() const;

    // Makes <storage>/<name> and its "Sync Folder". Returns 103 when the
    // storage folder is missing (nothing is created), 1003 when a folder
    // cannot be made or `name` is not a safe folder name, else 0.
    [[nodiscard]] int CheckDeviceStorage(const std::wstring& name) override;

    // Moves the device folder of `oldName` to `newName`. An empty folder
    // (a real one, not a link) at the new name is replaced, as rename(2)
    // replaces it; anything else there is never replaced. True when no
    // folder of the old name exists (also when the old name is unsafe,
    // since no such folder can have been made) or the move succeeded; false
    // when the new name is unsafe or the move failed (logged).
    bool RenameDevice(const std::wstring& oldName, const std::wstring& newName) override;

    // Deletes the device's folder (deleteFiles) or renames it to the first
    // free "<name> (unlinked)[ - Copy...]". Returns 0 (also when there is no
    // folder, or the name is unsafe and so has none) or a code of the error
    // table (1001, 1003, 1012).
    [[nodiscard]] int UnlinkDevice(const CSyncDevice& device, const bool& deleteFiles);

    // `folder` = <storage>/<name>; false (folder untouched) when the name is
    // not safe.
    bool GetDeviceFolder(const std::wstring& name, path& folder) const;

    // ----- Layout and relocation without storage manager state -----

    // The copy step of a relocation: 4 when the size of `from` cannot be
    // computed or the free space at `to` is too small, else
    // fs_ops::CopyDirectory.
    // `reason` (when given) gets the user's words for a known cause.
    [[nodiscard]] static int MoveMainDirectory(const path& from, const path& to,
                                               std::string* reason = nullptr);

    // The category folder name of a file type ("Photo" for unknown types).
    static path GetFolderByFileType(const MediaFileType& type);

    // <category>/<filePath> for Custom and Sync Folder, else <category>/<last
    // component of filePath>. Not checked: pass the result through
    // fs_ops::IsContainedRelativePath before use.
    static path GetFilePathInDeviceFolder(const CMediaFile& file);

    // Removes every partial upload below the storage folder whose last
    // write is more than 7 days old: an upload abandoned that long is not
    // resumed. Only a "_tmp" this server marked when it made it counts
    // (storage::MarkUploadTmp); any other file of such a name is the
    // user's and stays. Links are not followed. Each removal and the totals
    // are logged; failures are logged and skipped. Initialize runs it.
    void RemoveAbandonedTmpFiles() const;

    // The file's SHA-256 as 64 lower-case hex digits; in quick mode only the
    // first 30 pieces of 32768 bytes. False (digest untouched) when the file
    // cannot be opened or read.
    static bool CalculateSHA256(const path& file, std::string& digest, bool quick);
    // The same of the file open as `fd`, read from its start whatever the
    // descriptor's position; `shown` names it in log lines.
    static bool CalculateSHA256(int fd, const std::string& shown, std::string& digest, bool quick);
    static std::string CalculateSHA256(const std::vector<char>& bytes);

    // Reception (CFileSurveyorReception.cpp)
    //
    // Every path built from a device's relative path is checked with
    // fs_ops::IsContainedRelativePath on the path actually built; a path
    // that would leave its folder is refused (1003) and touches nothing.

    // Fills `missing` with the entries of `list` whose version is not
    // stored, each carrying its "_tmp" size as the resume offset when one
    // exists. 0; 1003 when the device folder is not a folder or on a
    // file-system error. Entries whose path would leave the device folder
    // are left out (logged): an upload of them would be refused anyway.
    [[nodiscard]] int CheckFileListPresence(const CSyncDevice& device, const CMediaFileList& list,
                                            CMediaFileList& missing) const;
    // The same, moving the missing entries out of `list` (which is left
    // holding the others) instead of copying them.
    [[nodiscard]] int CheckFileListPresence(const CSyncDevice& device, CMediaFileList&& list,
                                            CMediaFileList& missing) const;

    // The Sync Folder exchange by the device's priority: 1 lists every
    // stored Sync Folder file; 0 lists what the server lacks and deletes
    // stored files the device no longer lists. 0, 1003 or a deletion code.
    [[nodiscard]] int BalanceFileList(const CSyncDevice& device, const CBalanceInfo& info,
                                      const CMediaFileList& list, CBalancedFileList& out) const;
    // The same, moving the entries it answers with out of `list` instead of
    // copying them (a long list is then held once).
    [[nodiscard]] int BalanceFileList(const CSyncDevice& device, const CBalanceInfo& info,
                                      CMediaFileList&& list, CBalancedFileList& out) const;

    // Deletes every file below the device's Sync Folder that `list` does not
    // name (hidden and "_tmp" files are kept), in ascending path order. 0,
    // 1003 or the first deletion code.
    [[nodiscard]] int RemoveNonExistant(const CSyncDevice& device,
                                        const CMediaFileList& list) const;

    // Receives one upload's raw bytes from `connection` into the "_tmp"
    // file and places the file when its digest matches. The raw bytes are
    // always consumed from the stream when the announced size is usable,
    // also when the upload is refused, so the next frame is read in step.
    // Returns 0 (placed, or all bytes kept for a later digest "0"), 1003,
    // 1004, 1005 or 1 (receive failed), 1006, 1010, or a deletion code.
    [[nodiscard]] int RecieveMediaFile(const CTransferMediaFileInfo& info,
                                       IMediaConnection& connection);

    // Finishes a file whose digest comes late: 0, 1003 (no "_tmp",
    // unusable path), 1004 (digest differs; the "_tmp" is deleted).
    [[nodiscard]] int EndFileReceive(const CTransferMediaFileInfo& info, const CSyncDevice& device);

    // Checks the "_tmp" of `targetName` in the open folder `folderFd`
    // against the announced digest and places it with mode 0644, the file
    // and its name on the disk when it returns (the answer 0 that follows
    // is a promise), then records the transfer date and the hash cache
    // entry. `tmp` and `knownDigest`, when given, are the "_tmp" still open
    // from writing and the digest of what was written, so it need not be
    // read back (CResumeDownload::ProceedEndFileReceive). Throws FSException (1003,
    // 1004, 1006, a deletion code).
    static void EndFileReceive(int folderFd, const std::string& targetName,
                               const CTransferMediaFileInfo& info, const CSyncDevice& device,
                               const std::string* knownDigest = nullptr,
                               utils::CUniqueFd tmp = utils::CUniqueFd());

    // Moves the checked "_tmp" of `targetName` to that name, in the open
    // folder `folderFd`. An earlier version of another date moves aside
    // under its date suffix, except in the Sync Folder of a priority-0
    // `device`, where the new version replaces it in one rename, as it
    // replaces a Sync Folder version of the same date; any other earlier
    // version is renamed to a free " - Copy" name. Nothing is reached
    // through a link, nothing is synced (the caller syncs the folder).
    // Throws FSException.
    static void CheckAndOrderFS(int folderFd, const std::string& targetName,
                                const CTransferMediaFileInfo& info, const CSyncDevice& device);

    // Appends every stored file below `folder` (hidden and "_tmp" files
    // left out) with its date, size and full digest.
    static void IterateFilesInFolder(CBalancedFileList& out, const path& folder, path relative,
                                     const CSyncDevice& device);



    // Listing, browsing and sending (CFileSurveyorBrowse.cpp)
    //
    // Owners come from the registry; requested paths (1502's file, 1503's
    // relative path) go through fs_ops::IsContainedRelativePath on the
    // path built, and one that would leave its folder is answered like a
    // missing file (1011). Sends go out on the asking connection's thread.

    // The browse list of the request's owner (its MAC) or of every
    // registered device, with the request's listable types. Each file's
    // digest comes from the hash cache and its new flag from the owner's
    // registry, which is saved afterwards when the listing changed it (only
    // for a registered owner, and not when `countOnly`). Count only: one empty entry under key 0 per
    // file the registry does not know, nothing recorded. 0, or 1003 on a
    // file-system error (logged), `out` then holding what was gathered.
    [[nodiscard]] int GetMediaFileListExt(CMediaFileListExt& out,
                                          const CRequestMediaFileList& request,
                                          bool countOnly) const;
    // The same listing into the compact list the browse reply is written
    // from.
    [[nodiscard]] int GetMediaFileListExt(CBrowseListing& out, const CRequestMediaFileList& request,
                                          bool countOnly) const;

    // The listable bits of `mask` in ascending order: 1, 2, 4 and 256 up to
    // 8192; never 8 to 128 (no folder of their own, Custom, Sync Folder).
    static std::vector<MediaFileType> ParseFileTypes(const int& mask);

    // Adds the files below `folder` (nothing when it does not exist),
    // hidden and "_tmp" files left out, as `type` files of `owner`; the
    // relative paths start at `relative`. Throws a file-system error.
    static void IterateFilesInFolder(CMediaFileListExt& out, const path& folder, path relative,
                                     const CSyncDevice& owner, const MediaFileType& type,
                                     CFileListBrowsed& registry, bool countOnly);

    // `info.quantity` = the files of every registered device (photos,
    // screenshots, videos) that their registries do not know yet; `mac`
    // does not narrow it. The listing's code; registries are not changed.
    [[nodiscard]] int CountNewFiles(const std::string& mac, CNewFilesInfo& info) const;

    // Command 1502: the stored file from request.file.lastReceivedByte
    // (scale 2), else its thumbnail (0) or preview for the connection's
    // device. Missing: reply 1011; no rendition: reply 5000; offset past
    // the end: reply 1010; unreadable: reply 1003. Returns whether the
    // connection may go on (false when a send failed or the file could not
    // be read to its announced end).
    bool SendMediaFile(const CMediaFileExt& request, IMediaConnection& connection,
                       const FileScaleType& scale) const;

    // Command 1503: <owner>/"Sync Folder"/info.relPath from info.startOffset,
    // answered as SendMediaFile answers scale 2.
    bool SendBalancedFile(const CBalancedFileInfo& info, IMediaConnection& connection) const;

    // The one sending routine: the header (size left after `offset` and the
    // digest of the whole file; the 2013 request when `pending`), then
    // exactly that many bytes in 2 MiB pieces. Keep-alive pings run while
    // a file above 20,000,000 bytes is hashed. True when every send went
    // out and every announced byte was read. Throws FSException 1003
    // (cannot open, size or digest) or 1010 (offset past the end) before
    // anything is sent.
    static bool SendFileToSocket(IMediaConnection& connection, const path& file,
                                 const unsigned long long& offset, bool pending);

    // The pending push of one file from offset 0; false on any failure,
    // nothing sent after it.
    bool SendFileToSocket(IMediaConnection& connection, const path& file) const;

private:
    CFileSurveyor();
    ~CFileSurveyor();

    // True once per first run: the first-run marker existed (it is
    // deleted) or SetFirstRun was called since the last Initialize.
    static bool TakeFirstRun();
    // The first-run marker's path (SetFirstRunMarkerPath, or the
    // installation's).
    static path FirstRunMarker();
    // Deletes the marker; true when there was one. A marker that cannot be
    // deleted is logged under `caller` and still counts.
    static bool RemoveFirstRunMarker(const char* caller);
    // Initialize's judgement of a storage folder without its marker: true
    // when it is a non-empty folder the settings do not know as marked,
    // which then gets the marker; false (logged) when it is no storage.
    bool AdoptAtFirstStart(const path& folder);
    // Marks `folder` and records it as marked. False (logged) when the
    // marker could not be written.
    bool AdoptStorageFolder(const path& folder) const;
    void SetMoveFailure(std::string reason);
    // Records `folder` in the settings as the one holding the marker, when
    // they do not say so already (a failed write is logged and ignored).
    void NoteMarkedFolder(const path& folder) const;

    // Closes the kept handle once the gate has no shared holder.
    void DropIdleHandle();

    // Thread-safe on its own.
    CStorageGate m_gate;

    // Guarded by m_section.
    mutable utils::CAutoSection m_section;
    path m_mainFolder;
    // The open storage folder, null while the gate has no shared holder
    // and after a change.
    mutable FolderHandle m_mainFolderHandle;
    // The folder last opened as the storage folder, so that a disk mounted
    // in its place has its file system's traits found again.
    mutable dev_t m_openedFolderDevice = 0;
    mutable ino_t m_openedFolderInode = 0;
    // See LastMoveFailure.
    std::string m_moveFailure;
};
