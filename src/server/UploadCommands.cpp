// The upload commands of a device's sync connection: the file-list check
// (2004), one file's raw bytes (2005), the completed sync (2006), the Sync
// Folder exchange (2008) and the late digest (2010). Each parses its body,
// makes one call through the media sync facade and sends one reply.

#include <atomic>
#include <limits>
#include <utility>

#include "foundation/CVRLog.h"
#include "foundation/MemoryRelease.h"
#include "foundation/ResultCodes.h"
#include "protocol/CRequestParserServer.h"
#include "protocol/FileListBody.h"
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

std::atomic<size_t> g_maxListEntries{CServerConnection::kMaxListEntries};

// One list command from the device's first ping to its reply: pings while
// the list is read and checked; the pings and every structure of the list
// end before the reply is sent. (A large list's body waited for its share of
// memory before it was read, see BodyMemory.cpp.)
class CListWork {
public:
    explicit CListWork(CServerConnection& connection) : m_connection(connection) {
        (void)m_connection.StartLongTerm();
    }
    ~CListWork() { m_connection.StopLongTerm(); }
    CListWork(const CListWork&) = delete;
    CListWork& operator=(const CListWork&) = delete;

    size_t BodyBytes() const { return m_bodyBytes; }

    // Reads the list of the message being handled, then lets the body go
    // (it is not needed for the reply, which may be as large). False
    // (logged) ends the connection.
    bool Read(CMediaFileList& list, const char* command) {
        CReceiveDataBuffer& buffer = m_connection.GetReceiveBuffer();
        m_bodyBytes = buffer.GetBody().size();
        const size_t bound = CServerConnection::GetMaxListEntries();
        const FileListReadStatus status = ReadFileListBody(buffer.GetBody(), list, bound);
        buffer.PrepareBuffer();
        if (status == FileListReadStatus::eOk) {
            return true;
        }
        CVRLog::LogData(m_connection.GetConnectionInfo() + " " + command +
                        (status == FileListReadStatus::eTooManyEntries
                             ? " List refused: more entries than " + std::to_string(bound)
                             : std::string(". Failed to parse incoming data")));
        return false;
    }

private:
    CServerConnection& m_connection;
    size_t m_bodyBytes = 0;
};

}  // namespace

void CServerConnection::SetMaxListEntries(size_t entries) {
    g_maxListEntries.store(entries);
}

size_t CServerConnection::GetMaxListEntries() {
    return g_maxListEntries.load();
}

bool CServerConnection::SendListReply(std::vector<char> reply, size_t bodyBytes) {
    // The list is gone; only the reply is held while a slow device takes it.
    KeepBodyMemoryFor(reply.size());
    const bool sent = SendFramed(reply);
    if (reply.size() >= kLargeReplyBytes || bodyBytes >= kLargeReplyBytes) {
        std::vector<char>().swap(reply);
        ReturnFreeMemoryToSystem();
    }
    return sent;
}

bool CServerConnection::CheckMediaFileList() {
    std::vector<char> reply;
    size_t bodyBytes = 0;
    {
        CListWork work(*this);
        CMediaFileList list;
        if (!work.Read(list, "CheckMediaFileList")) {
            return false;
        }
        CMediaFileList missing;
        const int code = CMediaSyncFacade::Instance()->CheckFileListForDevice(
            m_device, std::move(list), missing);
        CMediaFileList().swap(list);
        reply = m_responseCreator->PrepareResponseBuffer(missing, StandardResponse(code),
                                                         m_lastRequestId, eStandardResponse);
        bodyBytes = work.BodyBytes();
    }
    return SendListReply(std::move(reply), bodyBytes);
}

bool CServerConnection::ReceiveMediaFile() {
    CTransferMediaFileInfo transfer;
    CRequestParserServer parser(GetRequestBody(), transfer);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " RecieveMediaFile. Failed to parse incoming FileInfo");
        return false;
    }
    const int code = CMediaSyncFacade::Instance()->RecieveMediaFile(transfer, *this);
    if (code != result::kOk && code != result::kServerBusy) {
        // A failed write may be a disk that went or filled up: the storage
        // watch looks now rather than at its next round.
        CServerCore::Instance()->WakeStorageWatch();
    }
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
    std::vector<char> reply;
    size_t bodyBytes = 0;
    {
        CListWork work(*this);
        CMediaFileList list;
        if (!work.Read(list, "BalanceFileList")) {
            return false;
        }
        CBalancedFileList out;
        const int code = CMediaSyncFacade::Instance()->BalanceFileListForDevice(
            m_device, std::move(list), out, CBalanceInfo{});
        CMediaFileList().swap(list);
        reply = m_responseCreator->PrepareResponseBuffer(out, StandardResponse(code),
                                                         m_lastRequestId, eStandardResponse);
        bodyBytes = work.BodyBytes();
    }
    return SendListReply(std::move(reply), bodyBytes);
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
