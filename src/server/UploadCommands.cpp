// The upload commands of a device's sync connection: the file-list check
// (2004), one file's raw bytes (2005), the completed sync (2006), the Sync
// Folder exchange (2008) and the late digest (2010). Each parses its body,
// makes one call through the media sync facade and sends one reply.

#include <limits>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CRequestParserServer.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "store/CBalancedFileList.h"
#include "store/CMediaFileList.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSyncDate.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/MessageRecords.h"

namespace {

// The store could not consume the raw bytes behind the message, or the
// socket itself failed: whatever comes next is no frame header, so the
// connection cannot go on.
bool StreamIsLost(const CTransferMediaFileInfo& transfer, int code) {
    const bool sizeUnusable =
        transfer.info.packetSize >
        static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    return sizeUnusable || code == result::kConnectionError || code == result::kFailed;
}

}  // namespace

bool CServerConnection::CheckMediaFileList() {
    CMediaFileList list;
    CRequestParserServer parser(GetRequestBody(), list);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " CheckMediaFileList.Failed to parse incoming data");
        return false;
    }
    CMediaFileList missing;
    // The device gets pings while a long list is checked; the reply goes
    // out only after the ping thread is joined.
    (void)StartLongTerm();
    const int code = CMediaSyncFacade::Instance()->CheckFileListForDevice(m_device, list, missing);
    StopLongTerm();
    return SendBuffer(missing, code);
}

bool CServerConnection::ReceiveMediaFile() {
    CTransferMediaFileInfo transfer;
    CRequestParserServer parser(GetRequestBody(), transfer);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " RecieveMediaFile. Failed to parse incoming FileInfo");
        return false;
    }
    const int code = CMediaSyncFacade::Instance()->RecieveMediaFile(transfer, *this);
    if (code == result::kNotEnoughSpace) {
        CServerCore::Instance()->SetServerIsLackOfSpace();
        (void)SendCodeOnly(code);
        return false;
    }
    // A file sent with digest "0" is counted when its late digest places it.
    if (code == result::kOk && transfer.info.hash != "0") {
        CountReceivedFile();
    }
    const bool sent = SendCodeOnly(code);
    if (StreamIsLost(transfer, code)) {
        CVRLog::LogData(GetConnectionInfo() +
                        " RecieveMediaFile. Transfer did not end in step; closing the connection");
        return false;
    }
    return sent;
}

bool CServerConnection::HandleSyncIsCompleted() {
    CSyncDate date;
    CRequestParserServer parser(GetRequestBody(), date);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() +
                        " HandleSyncIsCompleted. Failed to parse incoming data");
        return false;
    }
    const int code = CMediaSyncFacade::Instance()->SetLastSyncDateForDevice(m_device, date);
    return SendCodeOnly(code);
}

bool CServerConnection::BalanceFileList() {
    CMediaFileList list;
    CRequestParserServer parser(GetRequestBody(), list);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " BalanceFileList. Failed to parse incoming data");
        return false;
    }
    CBalancedFileList out;
    (void)StartLongTerm();
    const int code =
        CMediaSyncFacade::Instance()->BalanceFileListForDevice(m_device, list, out, CBalanceInfo{});
    StopLongTerm();
    return SendBuffer(out, code);
}

bool CServerConnection::EndFileReceive() {
    CTransferMediaFileInfo transfer;
    CRequestParserServer parser(GetRequestBody(), transfer);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " EndFileReceive. Failed to parse incoming FileInfo");
        return false;
    }
    const int code = CMediaSyncFacade::Instance()->EndFileReceive(transfer, m_device);
    if (code == result::kOk) {
        CountReceivedFile();
    }
    EndFileReceiveResponse response;
    response.path = transfer.file.rawPath;
    return SendBuffer(response, code);
}
