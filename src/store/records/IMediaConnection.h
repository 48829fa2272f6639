#pragma once
// What the media store needs of a device connection while it receives or
// sends file bytes: the raw receive steps, framed replies, raw sends, the
// keep-alive pings and the connection's name and device. The store sits
// below the protocol and the server, so it declares this interface and the
// server's connection handler (CServerConnection) implements it.

#include <cstddef>
#include <string>

class CSyncDevice;
struct CTransferInfo;
struct CTransferInfoExt;

// Implemented by the connection handler; used only on the connection's own
// poll thread, inside the command handler that the store serves. The store
// never owns the connection.
class IMediaConnection {
public:
    // Switches the receive buffer to raw mode for exactly `bytes` bytes.
    virtual void PrepareRecvBuffer(const long long& bytes) = 0;

    // One raw receive step. Returns false once every expected byte has
    // arrived (the last piece came with this call). Returns true with
    // error 0 when a piece came and more follow; with error 1005 when the
    // connection is being stopped, the wait broke or 15 s passed without a
    // byte; with error 1 when the receive failed or the peer closed.
    // After a call with error 0 (or returning false), `received` bytes lie at
    // RawData() until the next call.
    virtual bool proceedHardRecv(int& error, int& received) = 0;

    // The start of the receive buffer, where the last raw piece lies.
    virtual const char* RawData() const = 0;

    // A 3000 reply with `code` and the TransferInfo payload, carrying the
    // id of the request being answered. True when every byte was sent.
    virtual bool SendTransferInfo(const CTransferInfo& header, int code) = 0;

    // A code-only 3000 reply (StandardResponseOnly). True when sent whole.
    virtual bool SendCodeOnly(int code) = 0;

    // The server request 2013 (eSendPendingFile) with request id 0 and the
    // TransferInfoExt body, in front of a pushed file's bytes.
    virtual bool SendPendingFileHeader(const CTransferInfoExt& header) = 0;

    // Sends `length` raw bytes whole. True when every byte went out.
    virtual bool SendRaw(const char* data, size_t length) = 0;

    // Start and stop the keep-alive pings around long work that sends
    // nothing. StopLongTerm returns once the ping thread has ended.
    virtual bool StartLongTerm() = 0;
    virtual void StopLongTerm() = 0;

    // The connection's name, the prefix of its log lines.
    virtual std::string GetConnectionInfo() const = 0;

    // The authorised device of this connection.
    virtual const CSyncDevice& GetDevice() const = 0;

protected:
    ~IMediaConnection() = default;  // never deleted through this interface
};
