// The facade's forwards to the storage manager and the settings keys, and
// its two composite operations.
#include "store/CMediaSyncFacade.h"

#include <utility>

#include "foundation/ResultCodes.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "store/SyncDefaults.h"

// A shared hold on the storage gate, kept for as long as the returned holder lives. Callers test
// it and answer kServerBusy when it is empty.
CStorageGate::CShared CMediaSyncFacade::HoldStorage() {
    return CFileSurveyor::Instance()->Gate().TryShared();
}

// A function-local static: built on the first call, with thread-safe initialisation, and the same
// object on every later call.
CMediaSyncFacade* CMediaSyncFacade::Instance() {
    static CMediaSyncFacade instance;
    return &instance;
}

int CMediaSyncFacade::AuthoriseDevice(CSyncDevice& device, AuthorizationResponse& response,
                                      const bool& pinCorrect) const {
    return CSettingsManager::AuthoriseDevice(device, response, pinCorrect);
}

int CMediaSyncFacade::CheckFileListForDevice(const CSyncDevice& device, const CMediaFileList& list,
                                             CMediaFileList& missing) const {
    // The hold stays in scope until the surveyor returns, so the whole check runs under it.
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    return CFileSurveyor::Instance()->CheckFileListPresence(device, list, missing);
}

int CMediaSyncFacade::CheckFileListForDevice(const CSyncDevice& device, CMediaFileList&& list,
                                             CMediaFileList& missing) const {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    // The moved list goes on to the surveyor's rvalue overload, so its contents may be taken
    // rather than copied.
    return CFileSurveyor::Instance()->CheckFileListPresence(device, std::move(list), missing);
}

int CMediaSyncFacade::BalanceFileListForDevice(const CSyncDevice& device,
                                               const CMediaFileList& list, CBalancedFileList& out,
                                               const CBalanceInfo& info) const {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    // The same gate rule as the presence check. The balance info goes second here, while the
    // facade takes it last.
    return CFileSurveyor::Instance()->BalanceFileList(device, info, list, out);
}

int CMediaSyncFacade::BalanceFileListForDevice(const CSyncDevice& device, CMediaFileList&& list,
                                               CBalancedFileList& out,
                                               const CBalanceInfo& info) const {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    return CFileSurveyor::Instance()->BalanceFileList(device, info, std::move(list), out);
}

int CMediaSyncFacade::RecieveMediaFile(const CTransferMediaFileInfo& info,
                                       IMediaConnection& connection) const {
    return CFileSurveyor::Instance()->RecieveMediaFile(info, connection);
}

int CMediaSyncFacade::EndFileReceive(const CTransferMediaFileInfo& info,
                                     const CSyncDevice& device) const {
    // Finishing a transfer needs the gate. When the gate is busy, the device gets kServerBusy and
    // nothing is placed.
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    return CFileSurveyor::Instance()->EndFileReceive(info, device);
}

int CMediaSyncFacade::SetLastSyncDateForDevice(const CSyncDevice& device,
                                               const CSyncDate& date) const {
    // The sync date is stored in the GeneralMask text form.
    const int code =
        CSettingsManager::SaveLastSyncDateForDevice(device.mac, date.ToStr(CSyncDate::GeneralMask));
    // Recorded file hashes are committed only once the date is saved; after a failed save they
    // stay uncommitted and the save's code is returned.
    if (code == result::kOk) {
        (void)CFileHashes::Commit();
    }
    return code;
}

int CMediaSyncFacade::GetSaves(CRequestSaves& saves, const CSyncDevice& device) const {
    return CSettingsManager::GetSaves(saves, device.mac);
}

int CMediaSyncFacade::SetSaves(const CRequestSaves& saves, const CSyncDevice& device) const {
    return CSettingsManager::SetSaves(saves, device.mac);
}

std::vector<CSyncDevice> CMediaSyncFacade::GetDevicesInfo() const {
    return CSettingsManager::GetDevicesInfo();
}

int CMediaSyncFacade::SetDeviceProperty(const std::string& mac, const std::string& property,
                                        const int& value) const {
    return CSettingsManager::SetDeviceProperty(mac, property, value);
}

int CMediaSyncFacade::UnlinkDevice(const std::string& mac, const bool& deleteFiles) const {
    // The registry answers first: the record of a MAC it does not know,
    // and of a registration that lost its name, carries the placeholder
    // name, and the folder of that name is none a device ever got (the
    // placeholder is refused at authorisation).
    if (CSettingsManager::GetKeyForDeviceMAC(mac).empty()) {
        // When the registry has no key for this MAC, no folder is touched and only the registry
        // entry is removed.
        return CSettingsManager::UnlinkDevice(mac);
    }
    const CSyncDevice record = CSettingsManager::GetDeviceByMAC(mac);
    // A record carrying the placeholder name skips the folder step, since no device's folder has
    // that name.
    if (record.name != wstrUnknownDevice) {
        const CStorageGate::CShared hold = HoldStorage();
        if (!hold) {
            return result::kServerBusy;
        }
        // The folder is handled before the registry entry. On failure the entry stays, so the
        // device is still listed and the unlink can be asked again.
        const int folderCode = CFileSurveyor::Instance()->UnlinkDevice(record, deleteFiles);
        if (folderCode != result::kOk) {
            return folderCode;
        }
    }
    // Removed by the record's MAC, as read from the registry.
    return CSettingsManager::UnlinkDevice(record.mac);
}

std::wstring CMediaSyncFacade::GetMainFolderPathWStr() const {
    return CFileSurveyor::Instance()->GetMainFolderPathWStr();
}

// `makeParents` goes through unchanged to the surveyor, which decides whether missing parents are
// made.
int CMediaSyncFacade::SetMainFolderPath(const std::wstring& folder, bool makeParents) const {
    return CFileSurveyor::Instance()->SetMainFolderPath(folder, makeParents);
}

bool CMediaSyncFacade::StorageParentMissing(const std::wstring& folder) const {
    return CFileSurveyor::StorageParentMissing(folder);
}

std::string CMediaSyncFacade::LastMoveFailure() const {
    return CFileSurveyor::Instance()->LastMoveFailure();
}

bool CMediaSyncFacade::IsMainFolderPath(const std::wstring& folder) const {
    return CFileSurveyor::Instance()->IsMainFolder(folder);
}

int CMediaSyncFacade::RecreateMainFolder(bool confirmed) const {
    return CFileSurveyor::Instance()->RecreateMainFolder(confirmed);
}

bool CMediaSyncFacade::RecreateLandsElsewhere(std::string& recorded, std::string& landing) const {
    // Only asked while the main folder is missing; when it exists, the answer is false and
    // `recorded` and `landing` are left untouched.
    return CFileSurveyor::Instance()->MainFolderExists()
               ? false
               : CFileSurveyor::Instance()->RecreateLandsElsewhere(recorded, landing);
}

int CMediaSyncFacade::SetInterfaceLanguage(const std::string& language) const {
    return CSettingsManager::SaveInterfaceLanguage(language);
}

CDataIConnOptions CMediaSyncFacade::GetIConnOptions() const {
    return CSettingsManager::GetIConnOptions();
}

int CMediaSyncFacade::SetIConnOptions(const CDataIConnOptions& options) const {
    return CSettingsManager::SetIConnOptions(options);
}
