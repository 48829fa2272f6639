// The facade's forwards for listing, browsing and sending stored files.
#include "store/CMediaSyncFacade.h"

#include <exception>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/IMediaConnection.h"

int CMediaSyncFacade::GetMediaFileListExt(CMediaFileListExt& out,
                                          const CRequestMediaFileList& request) const {
    // The full listing; the count-only walk serves CountNewFiles.
    const CStorageGate::CShared hold = HoldStorage();
    // An empty hold means exclusive work (a relocation or "Make it again") owns the gate, so the
    // answer is 101, busy, and the folder is not read.
    if (!hold) {
        return result::kServerBusy;
    }
    // `hold` lives until this return, so the gate stays shared for the whole walk of the storage
    // folder.
    return CFileSurveyor::Instance()->GetMediaFileListExt(out, request, false);
}

int CMediaSyncFacade::GetMediaFileListExt(CBrowseListing& out,
                                          const CRequestMediaFileList& request) const {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    return CFileSurveyor::Instance()->GetMediaFileListExt(out, request, false);
}

int CMediaSyncFacade::CountNewFiles(const CSyncDevice& device, CNewFilesInfo& info) const {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return result::kServerBusy;
    }
    // Only the device's MAC reaches the surveyor; the rest of the record is not used.
    return CFileSurveyor::Instance()->CountNewFiles(device.mac, info);
}

bool CMediaSyncFacade::SendMediaFile(CMediaFileExt file, IMediaConnection& connection,
                                     const FileScaleType& scale) {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        // When busy, the code alone is the reply to the device, and the bool returned is that of
        // sending the code, not of sending a file.
        return connection.SendCodeOnly(result::kServerBusy);
    }
    return CFileSurveyor::Instance()->SendMediaFile(file, connection, scale);
}

bool CMediaSyncFacade::SendBalancedFile(CBalancedFileInfo info, IMediaConnection& connection) {
    const CStorageGate::CShared hold = HoldStorage();
    if (!hold) {
        return connection.SendCodeOnly(result::kServerBusy);
    }
    return CFileSurveyor::Instance()->SendBalancedFile(info, connection);
}

bool CMediaSyncFacade::SendFileToSocket(IMediaConnection& connection,
                                        const std::wstring& path) const {
    // Unlike the two sends above, this one takes no hold of the storage gate.
    std::string utf8;
    try {
        utf8 = utf16_to_utf8(path);
    } catch (const std::exception& e) {
        // A path that cannot be turned into UTF-8 is logged with the connection's description and
        // refused here, before the surveyor sees it; nothing is sent on the connection.
        CVRLog::LogData(connection.GetConnectionInfo() +
                        " SendFileToSocket. Path is not valid Unicode: " + e.what());
        return false;
    }
    return CFileSurveyor::Instance()->SendFileToSocket(connection, CFileSurveyor::path(utf8));
}
