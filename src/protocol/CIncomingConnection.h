#pragma once
// One accepted TCP connection of the device protocol: it owns the socket,
// runs its own poll thread that assembles messages and hands each whole one
// to the derived class, and ends by deleting itself through its pool.
//
// How the server builds on it (the derived connection handler):
//   - HandleRequest() is called on the poll thread once for every complete
//     message. The message is in GetReceiveBuffer(): GetCommandId(),
//     GetRequestId() and GetBody() (NUL-terminated, empty for a message
//     without body). Return false to end the connection. The buffer returns
//     to header mode after it returns, whatever it did meanwhile.
//   - Raw file bytes that follow a message are read from inside
//     HandleRequest: GetReceiveBuffer().PrepareForHardWork(size), then loop
//     on GetReceiveBuffer().TryHardWork(received); when it would block,
//     AcknowledgeWithoutDelay(), SetReceiveTimeout(GetHardTransferTimeout-
//     Seconds() * 1000) and DoHardWork(received), which waits in the
//     receive (kBufferWouldBlock once the time-out passed). Each piece is at
//     GetReceiveBuffer().GetRawPiece(). Check GetIsTerminating() between
//     pieces so a stop of the server ends the transfer.
//   - Replies and raw pieces go out with GetSendBuffer().SendBuffer(bytes)
//     or SendBytes(data, length); only one thread may send at a time.
//   - Once the peer is authorised, raise the body limit with
//     GetReceiveBuffer().SetMaxBodyLength(kMaxBodyAuthorised).
//   - Until the peer has proved who it is, the connection is "awaiting
//     admission": it counts against its address's share of the pool, may be
//     displaced by a newer connection (see AdmissionRules), and ends at its
//     admission deadline whatever bytes arrive. Call MarkAdmitted() once the
//     peer is authorised (anything but eAdmitted: end the connection), and
//     RestartAdmissionDeadline() when it is asked to retry later.
//   - The derived constructor appends its type suffix with AppendToName()
//     (which copies the name into both buffers' log names).
//   - The close hook is the destructor: it runs on the poll thread after the
//     socket is closed and "CLIENT DISCONNECTED" is logged, under the pool's
//     lock (so it must not wait for anything that needs that lock). A
//     connection refused by a full pool is destroyed the same way without
//     ever having run.
//
// Lock order: the pool's lock before m_terminateSection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "protocol/CReceiveDataBuffer.h"
#include "protocol/CSendDataBuffer.h"

class CIncomingConnectionPool;

// Time limits of one connection. Plain value.
struct ConnectionTimeouts {
    // The connection ends after this long without a byte from the peer.
    uint32_t silenceMilliseconds = 15000;
    // A connection not admitted within this long of its acceptance (or of
    // its last RestartAdmissionDeadline) ends, however many bytes arrive;
    // 0: no such deadline.
    uint32_t admissionMilliseconds = 0;
    // A link that moves nothing for this long while the server has data for
    // it is dead: a send during which the peer takes no byte for this long
    // fails, however many calls it spans, and data the peer leaves this long
    // unacknowledged ends the connection (TCP_USER_TIMEOUT), so a peer whose
    // link died or that stops reading cannot hold a thread, a stop or its
    // device's place for longer.
    uint32_t stallMilliseconds = 15000;
    // A message must arrive whole within this long of its first byte (a
    // body: of the moment it may be read), plus the time its body takes at
    // bodyBytesPerSecond, so a peer trickling bytes cannot hold a place for
    // hours. The raw bytes of an upload are not a message: their rule is
    // the silence of the raw receive.
    uint32_t messageFloorMilliseconds = 15000;
    // A slow phone on a poor link: 16 KiB/s is 128 kbit/s.
    uint32_t bodyBytesPerSecond = 16 * 1024;
};

// What MarkAdmitted came to.
enum class AdmissionResult {
    eAdmitted,
    // The pool displaced the connection first: it is ending.
    eDisplaced,
    // The pool already holds as many admitted connections as it may.
    ePoolFull,
};

// Results of WaitForReadable.
// eFailed: the wait itself failed (errno kept). eException: the socket has an
// error or exceptional condition and is not readable.
enum class ReadinessResult { eReadable, eTimeout, eFailed, eException };

// Abstract base of every protocol connection. Created by the acceptor and
// handed to a CIncomingConnectionPool, which owns it from then on; deleted on
// its own poll thread when the connection ends (or by the pool when it is
// refused). The poll thread alone receives and calls HandleRequest; the
// terminating flag and the socket number are guarded by m_terminateSection.
class CIncomingConnection {
public:
    // `pool` must outlive the connection. Makes the connection's name.
    explicit CIncomingConnection(CIncomingConnectionPool* pool,
                                 ConnectionTimeouts timeouts = ConnectionTimeouts());
    virtual ~CIncomingConnection();
    CIncomingConnection(const CIncomingConnection&) = delete;
    CIncomingConnection& operator=(const CIncomingConnection&) = delete;

    // Idle time-out of the poll loop, asked anew on every pass. The base
    // answers the constructor's value (15 s by default).
    virtual uint32_t GetSocketTimeoutMilliseconds() const;
    // Time-out of one raw receive wait; the base answers 15.
    virtual long long GetHardTransferTimeoutSeconds() const;

    // Handles the complete message in the receive buffer; false ends the
    // connection. Runs on the poll thread.
    virtual bool HandleRequest() = 0;
    // The handshake step of HandleRequest; the base never calls it.
    virtual bool ProceedHandshake() = 0;

    // The name, five digits and the derived class's suffix: the prefix of
    // every log line of the connection. Complete once the derived
    // constructor has run; never changes afterwards.
    const std::string& GetConnectionInfo() const;

    // Set once by the pool's TerminateAll; never reset.
    bool GetIsTerminating() const;
    void SetIsTerminating(bool terminating);

    // Waits up to `milliseconds` for the socket to become readable (a peer
    // that closed counts as readable: the next recv reports it). Signals do
    // not end the wait early. Logs nothing; the caller says what it waited
    // for. Poll thread only.
    ReadinessResult WaitForReadable(uint32_t milliseconds);

    // Makes a blocking receive on the socket give up after `milliseconds`
    // (at least 1) without a byte: it then fails with EAGAIN, which the
    // receive buffer reports as kBufferWouldBlock. The value is kept and set
    // again only when it changes. False (errno set) when the socket refuses
    // it. Poll thread only.
    bool SetReceiveTimeout(uint32_t milliseconds);

    // Sends any acknowledgement the kernel holds back at once and keeps
    // acknowledging without delay until replies flow again. Call before
    // waiting for the rest of something the peer has begun to send: a peer
    // with Nagle's algorithm on holds its next write until then. Failures
    // are ignored. Poll thread only.
    void AcknowledgeWithoutDelay();

    // 0 awaiting the handshake, 1 awaiting authorisation, 2 authorised.
    int GetState() const { return m_state; }

    using Clock = std::chrono::steady_clock;
    // Who connected and when, as the acceptor saw it; the pool's rules on
    // connections awaiting admission use both. Call before handing the
    // connection to its pool; empty and the construction time by default.
    void SetAcceptInfo(const std::string& peerAddress, Clock::time_point acceptedAt);
    const std::string& GetAcceptedPeer() const { return m_acceptedPeer; }
    Clock::time_point GetAcceptedAt() const { return m_acceptedAt; }

    // How long since a byte last moved on the connection, either way (since
    // its start when none has). Thread-safe.
    long long MillisecondsSinceProgress() const;
    // How long since the peer was last heard from: its last data or its last
    // acknowledgement, whichever came later (TCP_INFO), so bytes left in a
    // buffer towards a dead link do not count. On a socket that is not TCP,
    // MillisecondsSinceProgress. Thread-safe.
    long long MillisecondsSincePeerHeard() const;

    // True once MarkAdmitted succeeded. Thread-safe.
    bool IsAdmitted() const;
    // True once the pool displaced this connection (it is ending).
    // Thread-safe.
    bool IsDisplaced() const;

    CReceiveDataBuffer& GetReceiveBuffer() { return m_receiveBuffer; }
    CSendDataBuffer& GetSendBuffer() { return m_sendBuffer; }

    // Closes the socket if it is still open.
    void FreeSocket();
    // Asks the pool to remove and delete this connection. Nothing may touch
    // the object afterwards.
    void deleteConnection();

protected:
    // Appends `suffix` to the name and copies the name into both buffers.
    // Call from the derived constructor only.
    void AppendToName(const std::string& suffix);

    // The peer is admitted: the admission deadline no longer applies and the
    // pool will not displace it (eAdmitted). Otherwise (displaced first, or
    // no admitted place left) the caller must end the connection. Poll
    // thread only.
    AdmissionResult MarkAdmitted();
    // Gives a connection still awaiting admission its whole admission time
    // again, counted from now. Poll thread only.
    void RestartAdmissionDeadline();

    // The accepted socket; -1 when there is none. Poll thread only.
    int GetSocket() const { return m_socket; }

    // Moved by the derived class; read by the poll loop's time-out line.
    int m_state = 0;
    // The request id of the message being answered; the derived class writes
    // it before handling each message.
    int m_lastRequestId = 0;

private:
    friend class CIncomingConnectionPool;

    // Takes the accepted socket, sets its stall limits and TCP_NODELAY, and
    // starts the poll thread. On failure (logged) asks the pool to delete
    // this connection and returns false; the socket stays open for the
    // caller. Called by the pool under its lock only.
    bool InitializeSocket(int socket);

    // Claims a connection awaiting admission for displacement: true when it
    // was still awaiting (it will not be admitted now). Called by the pool
    // under its lock.
    bool Displace();
    // Moves a connection awaiting admission to admitted: false when it was
    // displaced. Called by the pool under its lock.
    bool ClaimAdmission();
    // The wait of one pass of the poll loop: the silence time-out, shortened
    // to what is left of the admission deadline. 0 once that has passed.
    uint32_t NextWaitMilliseconds(bool* admissionDue) const;
    // Milliseconds left for the message being read to arrive whole (see
    // ConnectionTimeouts); a large value while none is being read, 0 or
    // less once its time has passed.
    long long MessageMillisecondsLeft() const;

    // Shuts the socket down in both directions so a blocked poll, recv or
    // send returns at once. Called by the pool under its lock.
    void WakeForTermination();
    // Marks the connection terminating for a reason the pool logged (so it
    // does not say it was stopped) and wakes it. Called by the pool under
    // its lock.
    void EndForReasonGiven();

    static uint32_t ConnectionThreadPoll(void* connection);
    void proceedPoll();
    // Closes the socket under m_terminateSection, so WakeForTermination never
    // reaches a descriptor number that has been reused.
    void CloseSocketLocked();

    // Set at construction.
    CIncomingConnectionPool* const m_pool;
    const ConnectionTimeouts m_timeouts;

    // Poll thread only (written once by InitializeSocket before the thread
    // can use them).
    OrvessaThreadHandle m_pollThread = 0;
    CReceiveDataBuffer m_receiveBuffer;
    CSendDataBuffer m_sendBuffer;
    // Written by the acceptor before the thread starts, then read only.
    std::string m_acceptedPeer;
    Clock::time_point m_acceptedAt;
    // Poll thread only once the thread runs.
    Clock::time_point m_admissionDeadline;
    uint32_t m_receiveTimeoutMs = 0;  // 0: none set (the socket's default)

    // When a byte last moved, either way (the buffers' progress clock).
    std::atomic<long long> m_lastProgress{0};

    // One of kAwaitingAdmission, kAdmitted, kDisplaced; moved only forward,
    // by compare-and-swap, so admission and displacement never both win.
    std::atomic<int> m_admission{0};

    // Guarded by m_terminateSection.
    mutable utils::CAutoSection m_terminateSection;
    bool m_terminating = false;
    bool m_reasonGiven = false;
    int m_socket = -1;

    // Guarded by m_nameSection.
    mutable utils::CAutoSection m_nameSection;
    std::string m_name;
};
