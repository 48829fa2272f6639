#include "protocol/CReceiveDataBuffer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/CVRLog.h"
#include "protocol/FrameHeader.h"

namespace {

// A body is read in steps of at most this many bytes, and the buffer grows by
// at most this much per step, so an announced length costs memory only once
// the bytes actually arrive.
constexpr long long kBodyStep = 256 * 1024;

// Buffer capacity kept between messages.
constexpr long long kKeptCapacity = 2 * kRawPieceSize;

// recv() that retries when a signal interrupts it, so a signal is never
// mistaken for a broken connection. `flags` is 0 or MSG_DONTWAIT.
ssize_t ReceiveOnce(int socket, char* destination, size_t count, int flags) {
    ssize_t result;
    do {
        result = ::recv(socket, destination, count, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A non-blocking recv that found nothing queued, or a blocking one whose
// receive time-out (SO_RCVTIMEO) passed without a byte: the only ways a recv
// fails with EAGAIN.
bool WouldBlock(ssize_t result) {
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string DescribeFailure(ssize_t result, int error) {
    std::string text = std::to_string(result);
    if (result < 0) {
        text += " (" + std::string(std::strerror(error)) + ")";
    }
    return text;
}

}  // namespace

CReceiveDataBuffer::CReceiveDataBuffer() {
    m_buffer.resize(kFrameHeaderSize);
    m_expected = static_cast<long long>(kFrameHeaderSize);
    m_done = 0;
}

void CReceiveDataBuffer::PrepareBuffer() {
    if (m_buffer.capacity() > static_cast<size_t>(kKeptCapacity)) {
        // A list body of many megabytes is not held for the rest of the
        // connection; the raw piece buffer of uploads stays below this.
        std::vector<char>().swap(m_buffer);
    }
    m_buffer.resize(kFrameHeaderSize);
    m_expected = static_cast<long long>(kFrameHeaderSize);
    m_done = 0;
    m_phase = 0;
    m_messageStartedAt = 0;
}

int CReceiveDataBuffer::DoWork() {
    return Step(0);
}

int CReceiveDataBuffer::TryWork() {
    return Step(MSG_DONTWAIT);
}

int CReceiveDataBuffer::Step(int flags) {
    long long want = m_expected - m_done;
    if (m_phase == 1) {
        want = std::min(want, kBodyStep);
        // One spare byte keeps the body followed by a zero byte.
        const size_t needed = static_cast<size_t>(m_done + want + 1);
        if (m_buffer.size() < needed) {
            m_buffer.resize(needed, '\0');
        }
    }
    if (want <= 0 || static_cast<size_t>(m_done + want) > m_buffer.size()) {
        return kBufferFailed;  // the phase is already complete: a caller's mistake
    }
    const ssize_t result =
        ReceiveOnce(m_socket, m_buffer.data() + m_done, static_cast<size_t>(want), flags);
    if (WouldBlock(result)) {
        return kBufferWouldBlock;
    }
    if (result <= 0) {
        const int error = errno;
        CVRLog::LogData(m_logName + " ::proceedRead error. Recv result: " +
                        DescribeFailure(result, error));
        return kBufferFailed;
    }
    NoteProgress();
    if (m_phase == 0 && m_done == 0) {
        m_messageStartedAt = NowMilliseconds();
    }
    m_done += result;
    if (result > m_expected || m_done > m_expected) {
        return kBufferFailed;
    }
    if (m_done < m_expected) {
        return kBufferMore;
    }
    if (m_phase == 1) {
        m_buffer[static_cast<size_t>(m_expected)] = '\0';
        LogBody();
        return kBufferComplete;
    }
    return StartBody();
}

int CReceiveDataBuffer::StartBody() {
    long long length = 0;
    ReadHeader(m_buffer.data(), length, m_commandId, m_requestId);
    if (length < 0) {
        CVRLog::LogData(m_logName + " Invalid body length received: " + std::to_string(length));
        return kBufferFailed;
    }
    if (m_commandId < kFirstAcceptedCommandId || m_commandId > kLastAcceptedCommandId) {
        CVRLog::LogData(m_logName + " Wrong command received: " + std::to_string(m_commandId));
        return kBufferFailed;
    }
    if (length > m_maxBodyLength) {
        CVRLog::LogData(m_logName + " Message body too long: " + std::to_string(length) +
                        " bytes, limit " + std::to_string(m_maxBodyLength) + ". Command: " +
                        std::to_string(m_commandId));
        return kBufferFailed;
    }
    m_expected = length;
    if (length == 0) {
        return kBufferComplete;
    }
    // Without a gate, no reservation of the announced length: DoWork grows
    // the buffer as the body arrives, so a peer that announces much and
    // sends little costs little. A body the gate admitted has had its memory
    // set aside: it is read into room for all of it at once, without the
    // copies of growing (pages not yet written cost nothing meanwhile).
    if (m_bodyGate) {
        if (!m_bodyGate(m_commandId, length)) {
            return kBufferFailed;  // the gate said why
        }
        m_buffer.clear();
        m_buffer.reserve(static_cast<size_t>(length) + 1);
    } else {
        m_buffer.clear();
    }
    m_phase = 1;
    m_done = 0;
    // The body's time runs from here: a wait at the gate is the server's,
    // not the peer's.
    m_messageStartedAt = NowMilliseconds();
    return kBufferMore;
}

void CReceiveDataBuffer::LogBody() const {
    const std::string_view received(m_buffer.data(), static_cast<size_t>(m_expected));
    const std::string body = m_bodyLogFilter != nullptr
                                 ? m_bodyLogFilter(received)
                                 : CVRLog::TrimXMLHeader(std::string(received));
    if (body.empty()) {
        CVRLog::LogData(m_logName + " Command Body: empty");
    } else {
        CVRLog::LogData(m_logName + " Command Body: " + body);
    }
}

std::string_view CReceiveDataBuffer::GetBody() const {
    if (m_phase != 1 || m_expected <= 0 || m_buffer.size() < static_cast<size_t>(m_expected)) {
        return std::string_view();
    }
    return std::string_view(m_buffer.data(), static_cast<size_t>(m_expected));
}

void CReceiveDataBuffer::PrepareForHardWork(const long long& bytes) {
    m_expected = bytes;
    m_done = 0;
    // Allocated on the first transfer of the connection and kept: later
    // uploads neither allocate nor clear it, as recv() fills what is read.
    if (m_rawPiece.empty()) {
        m_rawPiece.Allocate(static_cast<size_t>(kRawPieceSize));
    }
}

int CReceiveDataBuffer::DoHardWork(int& received) {
    return RawStep(0, received);
}

int CReceiveDataBuffer::TryHardWork(int& received) {
    return RawStep(MSG_DONTWAIT, received);
}

int CReceiveDataBuffer::RawStep(int flags, int& received) {
    const long long left = m_expected - m_done;
    const long long want = std::min(left, kRawPieceSize);
    if (want <= 0) {
        received = 0;
        return m_done == m_expected ? kBufferComplete : kBufferFailed;
    }
    if (m_rawPiece.empty()) {
        received = 0;
        return kBufferFailed;  // raw mode was never entered: a caller's mistake
    }
    const ssize_t result = ReceiveOnce(m_socket, m_rawPiece.data(), static_cast<size_t>(want), flags);
    if (WouldBlock(result)) {
        received = 0;
        return kBufferWouldBlock;
    }
    received = static_cast<int>(result);
    if (result < 1) {
        const int error = errno;
        CVRLog::LogData(m_logName + " DoHardWork() error. Recv result: " +
                        DescribeFailure(result, error));
        return kBufferFailed;
    }
    NoteProgress();
    m_done += result;
    if (m_done == m_expected) {
        return kBufferComplete;
    }
    return m_done < m_expected ? kBufferMore : kBufferFailed;
}
