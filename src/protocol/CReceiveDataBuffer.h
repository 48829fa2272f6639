#pragma once
// Assembles one incoming message at a time, header first and then body, and
// in raw mode streams the file bytes that follow an upload in pieces of at
// most 2 MiB. Bodies are bounded: a peer cannot make the server allocate
// more than the current limit, and the buffer grows only as bytes arrive.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/CDataBufferBase.h"
#include "protocol/detail/MappedBytes.h"

// Largest raw piece moved by one DoHardWork step.
constexpr long long kRawPieceSize = 0x200000;  // 2 MiB

// Body limits: a peer that has not proved who it is gets room for the
// handshake and authorisation messages only; an authorised device may send
// the largest lists the catalogue has.
constexpr long long kMaxBodyBeforeAuthorisation = 64LL * 1024;
constexpr long long kMaxBodyAuthorised = 64LL * 1024 * 1024;

// Asked once the header of a message with a body is in, before a byte of the
// body is read: the command id and the announced length (within the body
// limit). It may wait, for instance for memory to read the body into, and
// says why it refuses. True: the body is read; false: the connection ends.
using BodyGate = std::function<bool(int commandId, long long length)>;

// Makes the text a received body is logged as (for example without its
// declaration, a PIN hidden, cut to a length); empty logs "empty". Must be
// reentrant; it gets the whole body as received.
using BodyLogFilter = std::string (*)(std::string_view body);

// The receive half of a connection. Owned by the connection; used by its poll
// thread only (raw mode too: the handler runs on that thread).
//
// Layout of GetBuffer(): while reading a header, the 16 header bytes; once a
// message with a body is complete, the body followed by one zero byte. Raw
// pieces go to a buffer of their own (GetRawPiece), made on the first raw
// transfer and reused by every later one.
//
// Every step comes in two forms: Do* blocks in recv() until bytes come; Try*
// never blocks and answers kBufferWouldBlock, changing nothing, when no byte
// is queued yet, so the poll thread waits for readiness only when it must.
class CReceiveDataBuffer : public CDataBufferBase {
public:
    CReceiveDataBuffer();

    // Back to reading a header; command id and request id keep their values
    // until the next header arrives. A buffer grown far beyond a raw piece
    // (a large body) is given back.
    void PrepareBuffer() override;

    // One recv. kBufferFailed: the peer closed, a receive error, a negative or
    // over-limit body length, or a command id outside 1001..9998 (each logged
    // with the log name), or a body the gate refused. kBufferMore: more bytes
    // needed. kBufferComplete: a
    // whole message is in; see GetCommandId, GetRequestId, GetBody.
    int DoWork() override;
    // The same step without blocking: kBufferWouldBlock when nothing is queued.
    int TryWork();

    // Raw mode for exactly `bytes` bytes (the phase is left as it is). The
    // piece buffer is allocated on the first call only and never cleared.
    void PrepareForHardWork(const long long& bytes);

    // One raw recv of at most 2 MiB into GetRawPiece(). `received` is the
    // recv result (the byte count, or <= 0 on failure). Returns
    // kBufferFailed on error or when the peer closed (logged), kBufferMore
    // while bytes remain, kBufferComplete when all expected bytes are in,
    // kBufferWouldBlock (received 0, nothing logged) when the socket's
    // receive time-out passed without a byte.
    int DoHardWork(int& received);
    // The same step without blocking: kBufferWouldBlock (received 0) when
    // nothing is queued.
    int TryHardWork(int& received);

    // The latest raw piece: `received` bytes of the last raw step. Valid
    // until the next raw step. REQUIRES: PrepareForHardWork was called.
    const char* GetRawPiece() const { return m_rawPiece.data(); }

    // Bodies announced longer than this end the connection. Starts at
    // kMaxBodyBeforeAuthorisation; the handler raises it once the peer is
    // authorised. Takes effect from the next header.
    void SetMaxBodyLength(long long bytes) { m_maxBodyLength = bytes; }
    long long GetMaxBodyLength() const { return m_maxBodyLength; }

    // Installs a filter for the "Command Body:" log line; null logs bodies
    // as they are.
    void SetBodyLogFilter(BodyLogFilter filter) { m_bodyLogFilter = filter; }

    // Installs the gate every body passes before it is read (none: every
    // body within the limit is read, into a buffer that grows as it comes).
    // It runs inside the step that completes the header, on the poll
    // thread; a body it admits is read into room reserved for all of it.
    void SetBodyGate(BodyGate gate) { m_bodyGate = std::move(gate); }

    // 0 = reading a header, 1 = reading a body.
    int GetPhase() const { return m_phase; }
    // When the message being read began (milliseconds of the steady clock):
    // its first header byte, or, once the body gate has let its body in,
    // that moment. 0 while no byte of it has come.
    long long GetMessageStartedAt() const { return m_messageStartedAt; }
    // Words of the last header read: 1000 and 0 before the first.
    int GetCommandId() const { return m_commandId; }
    int GetRequestId() const { return m_requestId; }

    // The body of the complete message: empty for a message without body.
    // The byte after it in GetBuffer() is zero, so data() may be read as a
    // NUL-terminated text. Valid until the next DoWork or PrepareBuffer.
    // REQUIRES: the last DoWork returned kBufferComplete.
    std::string_view GetBody() const;

private:
    // One header or body step; `flags` 0 or MSG_DONTWAIT.
    int Step(int flags);
    int RawStep(int flags, int& received);
    // Header complete: decodes it and checks the length and command id.
    int StartBody();
    void LogBody() const;

    int m_phase = 0;
    int m_requestId = 0;
    int m_commandId = 1000;
    long long m_maxBodyLength = kMaxBodyBeforeAuthorisation;
    long long m_messageStartedAt = 0;
    BodyLogFilter m_bodyLogFilter = nullptr;
    BodyGate m_bodyGate;
    // kRawPieceSize bytes once raw mode was first entered; empty before.
    protocol_detail::CMappedBytes m_rawPiece;
};
