// The browse and sync connections' commands that do not upload: the device
// list, the browse list and its new-file count, fetching stored and Sync
// Folder files, a device's saves, and the unsupported HTTP-option and
// certificate commands.
//
// A device's allowBrowsing flag is its right to see the storage at all: it
// governs the list, the files and the count, not only the list, since a
// device that may not list could otherwise fetch files by guessing their
// names; and it governs them on every connection, since a sync connection
// could otherwise ask for what the browse connection is refused. A refused
// browse connection ends, as it always has; a sync connection stays, so
// the device's uploads go on.

#include "server/CServerConnection.h"

#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/MemoryRelease.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlText.h"
#include "protocol/CRequestParserServer.h"
#include "server/CServerCore.h"
#include "store/CDataHttpOptions.h"
#include "store/CMediaFileExt.h"
#include "store/CBrowseListing.h"
#include "store/CMediaSyncFacade.h"
#include "store/MessageRecords.h"

namespace {

bool BrowsingRefused(const CSyncDevice& device) { return !device.allowBrowsing; }

bool IsPlainWide(const std::wstring& text) {
    try {
        return IsPlainText(utf16_to_utf8(text));
    } catch (const std::exception&) {
        return false;  // a value that is no Unicode character
    }
}

}  // namespace

bool CServerConnection::SendDevices() {
    std::vector<CDeviceShortInfo> list;
    for (const CSyncDevice& device : CMediaSyncFacade::Instance()->GetDevicesInfo()) {
        // Registered by an older version with a control character in its
        // name or MAC: the reply would carry it to every device.
        if (!IsPlainWide(device.name) || !IsPlainText(device.mac)) {
            CVRLog::LogData(GetConnectionInfo() +
                            " SendDevices. Left out a device whose name or MAC holds a control "
                            "character: " + device.mac);
            continue;
        }
        CDeviceShortInfo info;
        info.name = device.name;
        info.mac = device.mac;
        info.type = device.type;
        info.os = device.os;
        list.push_back(info);
    }
    return SendBuffer(list, result::kOk);
}

bool CServerConnection::SendFileList() {
    if (BrowsingRefused(m_device)) {
        CVRLog::LogData(GetConnectionInfo() + " SendFileList. Browsing is not allowed");
        return SendCodeOnly(result::kBrowseNotAllowed) && m_type != eConnBrowse;
    }
    CRequestMediaFileList request;
    CRequestParserServer parser(GetRequestBody(), request);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " SendFileList. Failed to parse incoming data");
        return false;
    }
    size_t replyBytes = 0;
    CResponseCreatorServer::EPieceReply sent = CResponseCreatorServer::EPieceReply::kNotBuilt;
    {
        CBrowseListing list;
        const int code = CMediaSyncFacade::Instance()->GetMediaFileListExt(list, request);
        sent = m_responseCreator->SendResponse(
            list, StandardResponse(code), m_lastRequestId, eStandardResponse,
            [this](const char* data, size_t length) { return SendRaw(data, length); },
            replyBytes);
    }
    // The list is gone; its blocks went back to the system as it was
    // dropped, and what the walk left in the heaps goes now.
    if (replyBytes >= kLargeReplyBytes) {
        ReturnFreeMemoryToSystem();
    }
    if (sent == CResponseCreatorServer::EPieceReply::kNotBuilt) {
        CVRLog::LogData(GetConnectionInfo() +
                        " The reply could not be built; the connection is closed");
    }
    return sent == CResponseCreatorServer::EPieceReply::kSent;
}

bool CServerConnection::SendMediaFile() {
    if (BrowsingRefused(m_device)) {
        CVRLog::LogData(GetConnectionInfo() + " SendMediaFile. Browsing is not allowed");
        return SendCodeOnly(result::kBrowseNotAllowed) && m_type != eConnBrowse;
    }
    CMediaFileExt file;
    int scale = kScaleOriginal;
    CRequestParserServer parser(GetRequestBody(), file, scale);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " SendMediaFile. Failed to parse incoming data");
        return false;
    }
    return CMediaSyncFacade::Instance()->SendMediaFile(file, *this, scale);
}

bool CServerConnection::SendBalancedFile() {
    CBalancedFileInfo info;
    CRequestParserServer parser(GetRequestBody(), info);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " SendBalancedFile. Failed to parse incoming data");
        return false;
    }
    // Only the asking device's own Sync Folder, whatever the message says.
    info.ownerMac = m_device.mac;
    return CMediaSyncFacade::Instance()->SendBalancedFile(info, *this);
}

bool CServerConnection::SendNewFilesQuantity() {
    CNewFilesInfo info;
    int code = result::kOk;
    if (m_device.shouldBeNotified && !BrowsingRefused(m_device)) {
        code = CMediaSyncFacade::Instance()->CountNewFiles(m_device, info);
    }
    return SendBuffer(info, code);
}

bool CServerConnection::SetSaves() {
    CRequestSaves saves;
    CRequestParserServer parser(GetRequestBody(), saves);
    if (parser.HasError()) {
        return false;
    }
    return SendCodeOnly(CMediaSyncFacade::Instance()->SetSaves(saves, m_device));
}

bool CServerConnection::GetSaves() {
    CRequestSaves saves;
    CRequestParserServer parser(GetRequestBody(), saves);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " GetSaves. Failed to parse incoming data");
        return false;
    }
    const int code = CMediaSyncFacade::Instance()->GetSaves(saves, m_device);
    return SendBuffer(saves, code);
}

// No message record exists for the HTTP options: the request is read, the
// options are copied and nothing is answered.
bool CServerConnection::SendHTTPOptions() {
    CDataHttpOptions options;
    CServerCore::Instance()->GetHttpConfig(options);
    return true;
}

bool CServerConnection::RecvHTTPOptions() { return false; }

bool CServerConnection::HandleCheckCert() {
    CVRLog::LogData(GetConnectionInfo() +
                    " eiSCSICheckCert. Failed to deserialize received request");
    return false;
}

bool CServerConnection::HandleGenerateCert() {
    CVRLog::LogData(GetConnectionInfo() +
                    " eiSCSIGenerateCert. Failed to deserialize received request");
    return false;
}
