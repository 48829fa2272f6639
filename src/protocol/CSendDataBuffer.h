#pragma once
// Writes one whole framed message, or one raw piece of a file, to the
// connection's socket.

#include <cstddef>
#include <vector>

#include "protocol/CDataBufferBase.h"

// The send half of a connection. Owned by the connection. Has no lock: at any
// moment only one thread may send on a connection (the poll thread, or the
// keep-alive thread while the poll thread sends nothing).
//
// Sends block until the peer takes the bytes or the socket's send time-out
// (set by the connection) passes; a time-out or a peer that has gone fails
// the send, is logged and never ends the process.
class CSendDataBuffer : public CDataBufferBase {
public:
    CSendDataBuffer() = default;

    // Copies `bytes` into the buffer and sends them all. Returns true when
    // every byte went out (an empty vector is sent successfully), false on a
    // send error or time-out (logged).
    bool SendBuffer(const std::vector<char>& bytes);

    // Sends `length` bytes straight from `data` without copying them (raw
    // file pieces). Same results as SendBuffer. `data` must stay valid for
    // the call only.
    bool SendBytes(const char* data, size_t length);

    // One send of the bytes not yet sent: kBufferFailed on error,
    // kBufferMore while bytes remain, kBufferComplete when all are sent.
    int DoWork() override;

    // Empties the buffer. Nothing needs it; kept for symmetry.
    void PrepareBuffer() override;

private:
    // Sends m_expected bytes from `data`, step by step.
    bool SendFrom(const char* data);

    // Where DoWork reads from: m_buffer, or the caller's memory in SendBytes.
    const char* m_source = nullptr;
};
