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
// Sends wait until the peer takes the bytes. A send fails (logged) when the
// peer has taken no byte for the stall limit, however long the whole send
// has run and however many calls it took: a peer whose link died is given
// up after that long, not after a time-out per system call. A peer that has
// gone fails the send too; neither ever ends the process.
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

    // How long a send may go without the peer taking a byte; 15 s unless set.
    void SetStallMilliseconds(unsigned milliseconds) { m_stallMilliseconds = milliseconds; }
    unsigned GetStallMilliseconds() const { return m_stallMilliseconds; }

    // Empties the buffer. Nothing needs it; kept for symmetry.
    void PrepareBuffer() override;

private:
    // Sends m_expected bytes from `data`, step by step.
    bool SendFrom(const char* data);
    // Waits until the socket takes bytes again, at most until the stall
    // limit after the last byte it took. False (logged) when it passed or
    // the wait failed.
    bool WaitUntilWritable();

    // Where DoWork reads from: m_buffer, or the caller's memory in SendBytes.
    const char* m_source = nullptr;
    unsigned m_stallMilliseconds = 15000;
    // When the peer last took a byte of the send in progress (milliseconds
    // of the steady clock).
    long long m_lastTaken = 0;
};
