#pragma once
// The one entry through which the connection handler, the web pages and the
// menu-bar bridge reach the media store and the settings keys. It holds no
// state: each operation forwards to the storage manager (CFileSurveyor) or
// to the settings keys (CSettingsManager), two of them to both in a fixed
// order. Callers never name those operations for these jobs themselves.

#include <string>
#include <vector>

#include "store/CBalancedFileList.h"
#include "store/CDataIConnOptions.h"
#include "store/CMediaFileExt.h"
#include "store/CMediaFileList.h"
#include "store/CBrowseListing.h"
#include "store/CMediaFileListExt.h"
#include "store/CSyncDate.h"
#include "store/CSyncDevice.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/MediaFileType.h"
#include "store/MessageRecords.h"
#include "store/StorageGate.h"

class IMediaConnection;

// Process-wide singleton made on first use. Adds no lock of its own: every
// operation is as thread-safe as the one it forwards to, and each one that
// works on the storage folder's contents holds the storage gate shared
// while it runs (answered 101, busy, without touching the folder while a
// relocation or "Make it again" runs). The two composite operations
// (SetLastSyncDateForDevice, UnlinkDevice) are not atomic; another thread
// may act on the same device between their steps.
class CMediaSyncFacade {
public:
    static CMediaSyncFacade* Instance();

    CMediaSyncFacade(const CMediaSyncFacade&) = delete;
    CMediaSyncFacade& operator=(const CMediaSyncFacade&) = delete;

    // Result codes are those of the forwarded operation (0 success).

    [[nodiscard]] int AuthoriseDevice(CSyncDevice& device, AuthorizationResponse& response,
                                      const bool& pinCorrect) const;

    // Uploads (command 2004, 2008, 2005, 2010).
    [[nodiscard]] int CheckFileListForDevice(const CSyncDevice& device, const CMediaFileList& list,
                                             CMediaFileList& missing) const;
    // The same, taking the entries of `list` for the answer rather than
    // copying them (a long list is then held once).
    [[nodiscard]] int CheckFileListForDevice(const CSyncDevice& device, CMediaFileList&& list,
                                             CMediaFileList& missing) const;
    [[nodiscard]] int BalanceFileListForDevice(const CSyncDevice& device,
                                               const CMediaFileList& list, CBalancedFileList& out,
                                               const CBalanceInfo& info) const;
    // The same, moving the entries it answers with out of `list`.
    [[nodiscard]] int BalanceFileListForDevice(const CSyncDevice& device, CMediaFileList&& list,
                                               CBalancedFileList& out,
                                               const CBalanceInfo& info) const;
    [[nodiscard]] int RecieveMediaFile(const CTransferMediaFileInfo& info,
                                       IMediaConnection& connection) const;
    [[nodiscard]] int EndFileReceive(const CTransferMediaFileInfo& info,
                                     const CSyncDevice& device) const;

    // Stores the sync date (GeneralMask, UTC) and, only when that worked,
    // writes the hash cache file. The settings' code (0 or 1002); a hash
    // cache that cannot be written is logged by the cache and not reported.
    [[nodiscard]] int SetLastSyncDateForDevice(const CSyncDevice& device,
                                               const CSyncDate& date) const;

    // Listing, browsing and sending (CMediaSyncFacadeBrowse.cpp).
    [[nodiscard]] int GetMediaFileListExt(CMediaFileListExt& out,
                                          const CRequestMediaFileList& request) const;
    // The same into the compact list the browse reply is written from.
    [[nodiscard]] int GetMediaFileListExt(CBrowseListing& out,
                                          const CRequestMediaFileList& request) const;
    [[nodiscard]] int CountNewFiles(const CSyncDevice& device, CNewFilesInfo& info) const;
    bool SendMediaFile(CMediaFileExt file, IMediaConnection& connection,
                       const FileScaleType& scale);
    bool SendBalancedFile(CBalancedFileInfo info, IMediaConnection& connection);
    bool SendFileToSocket(IMediaConnection& connection, const std::wstring& path) const;

    // Saves of a device.
    [[nodiscard]] int GetSaves(CRequestSaves& saves, const CSyncDevice& device) const;
    [[nodiscard]] int SetSaves(const CRequestSaves& saves, const CSyncDevice& device) const;

    // Devices. GetDevicesInfo hands the records to the caller.
    std::vector<CSyncDevice> GetDevicesInfo() const;
    [[nodiscard]] int SetDeviceProperty(const std::string& mac, const std::string& property,
                                        const int& value) const;
    // Deletes (deleteFiles) or moves aside the device's folder, then removes
    // its registration only when the folder step returned 0; a failed folder
    // step leaves the registration in place. The first non-zero code. A MAC
    // that no device has gives the registry's answer (1, or 2001 for the
    // placeholder MAC) and touches no folder: its record would name the
    // placeholder folder "unknownDevice", which can only be the user's.
    [[nodiscard]] int UnlinkDevice(const std::string& mac, const bool& deleteFiles) const;

    // Storage folder and options.
    std::wstring GetMainFolderPathWStr() const;
    [[nodiscard]] int SetMainFolderPath(const std::wstring& folder,
                                        bool makeParents = false) const;
    // True when `folder`'s parent folder does not exist (a move there
    // needs the user's confirmation).
    bool StorageParentMissing(const std::wstring& folder) const;
    // Why the last move failed, in the user's words, where that is known.
    std::string LastMoveFailure() const;
    // True when `folder` is the current storage folder in any spelling.
    bool IsMainFolderPath(const std::wstring& folder) const;
    [[nodiscard]] int RecreateMainFolder(bool confirmed = false) const;
    // CFileSurveyor::RecreateLandsElsewhere.
    bool RecreateLandsElsewhere(std::string& recorded, std::string& landing) const;
    [[nodiscard]] int SetInterfaceLanguage(const std::string& language) const;
    CDataIConnOptions GetIConnOptions() const;
    [[nodiscard]] int SetIConnOptions(const CDataIConnOptions& options) const;

private:
    CMediaSyncFacade() = default;
    // One shared hold of the storage gate; empty while exclusive work runs.
    static CStorageGate::CShared HoldStorage();
    ~CMediaSyncFacade() = default;
};
