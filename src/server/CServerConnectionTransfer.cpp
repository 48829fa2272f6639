// The connection operations the media store uses while it streams a file:
// raw receive steps into the receive buffer, framed replies, the pushed
// file's header and raw sends.

#include "server/CServerConnection.h"

#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CReceiveDataBuffer.h"
#include "store/CTransferInfo.h"
#include "store/CTransferInfoExt.h"

bool CServerConnection::SendFramed(const std::vector<char>& bytes) {
    // The framing logs why it produced nothing; sending an empty buffer
    // would report success to a peer that is still waiting for its reply.
    if (bytes.empty()) {
        CVRLog::LogData(GetConnectionInfo() +
                        " The reply could not be built; the connection is closed");
        return false;
    }
    // Sent from the caller's buffer: a copy kept in the send buffer would
    // hold a large list reply for the rest of the connection.
    if (!GetSendBuffer().SendBytes(bytes.data(), bytes.size())) {
        m_sendFailed = true;
        return false;
    }
    return true;
}

void CServerConnection::PrepareRecvBuffer(const long long& bytes) {
    GetReceiveBuffer().PrepareForHardWork(bytes);
}

bool CServerConnection::ReportStoppedTransfer(int& error) {
    if (!GetIsTerminating()) {
        return false;
    }
    CVRLog::LogData(GetConnectionInfo() + "  File transfer is stopped by 'STOP SERVER' command");
    error = result::kConnectionError;
    return true;
}

bool CServerConnection::proceedHardRecv(int& error, int& received) {
    if (ReportStoppedTransfer(error)) {
        return true;
    }
    CReceiveDataBuffer& buffer = GetReceiveBuffer();
    // Bytes already queued are taken without a wait; only an empty socket
    // is waited on.
    int step = buffer.TryHardWork(received);
    if (step == kBufferWouldBlock) {
        // A device with Nagle's algorithm on sends the file only once the
        // message in front of it is acknowledged.
        AcknowledgeWithoutDelay();
        // The receive itself waits, bounded by the socket's receive
        // time-out: one system call a wait where a poll and a receive took
        // two. A stop still wakes it (the socket is shut down, and the
        // receive reports the end), and a reset ends it with its error.
        const long long seconds = GetHardTransferTimeoutSeconds();
        if (!SetReceiveTimeout(static_cast<uint32_t>(seconds * 1000))) {
            const int savedErrno = errno;
            CVRLog::LogData(GetConnectionInfo() + " proceedHardWork can't set the receive "
                            "time-out. " + std::strerror(savedErrno));
            error = result::kConnectionError;
            return true;
        }
        step = buffer.DoHardWork(received);
        if (step == kBufferWouldBlock) {
            CVRLog::LogData(GetConnectionInfo() +
                            " proceedHardWork ::poll timeout. Current command: " +
                            std::to_string(GetState()) + ". Timeout: " + std::to_string(seconds) +
                            " Error code:0");
            error = result::kConnectionError;
            return true;
        }
    }

    switch (step) {
        case kBufferComplete:
            return false;
        case kBufferMore:
            return true;
        default:
            // A receive that failed because the stop shut the socket down
            // reports the stop.
            if (!ReportStoppedTransfer(error)) {
                error = result::kFailed;
            }
            return true;
    }
}

const char* CServerConnection::RawData() const {
    // The base hands out its buffers non-const only; reading the piece does
    // not change the connection.
    return const_cast<CServerConnection*>(this)->GetReceiveBuffer().GetRawPiece();
}

bool CServerConnection::SendTransferInfo(const CTransferInfo& header, int code) {
    return SendBuffer(header, code);
}

bool CServerConnection::SendCodeOnly(int code) {
    return SendBuffer(StandardResponseOnly(), code);
}

bool CServerConnection::SendPendingFileHeader(const CTransferInfoExt& header) {
    // The pushed file's header is a request of its own and carries id 0.
    return SendFramed(m_responseCreator->PrepareRequestBuffer(header, eSendPendingFile, 0));
}

bool CServerConnection::SendRaw(const char* data, size_t length) {
    if (!GetSendBuffer().SendBytes(data, length)) {
        m_sendFailed = true;
        return false;
    }
    return true;
}

std::string CServerConnection::GetConnectionInfo() const {
    return CIncomingConnection::GetConnectionInfo();
}
