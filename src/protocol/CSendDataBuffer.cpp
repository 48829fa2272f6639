/*
 * Sends a message or raw bytes over the connection's socket without ever blocking inside send.
 * SendBuffer copies the bytes into m_buffer, SendBytes points at the caller's memory, and both
 * then call DoWork until it stops returning kBufferMore. DoWork sends what remains; when the
 * socket is full it hands the wait to WaitUntilWritable, whose limit runs from m_lastTaken, the
 * time the peer last took a byte. m_source is cleared after each send, so a later DoWork cannot
 * read memory that no longer belongs to a send.
 */
#include "protocol/CSendDataBuffer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/CVRLog.h"

bool CSendDataBuffer::SendBuffer(const std::vector<char>& bytes) {
    m_buffer = bytes;
    return SendFrom(m_buffer.data());
}

bool CSendDataBuffer::SendBytes(const char* data, size_t length) {
    m_buffer.clear();
    m_expected = static_cast<long long>(length);
    m_done = 0;
    m_source = data;
    m_lastTaken = NowMilliseconds();
    int result = kBufferMore;
    while (result == kBufferMore) {
        result = DoWork();
    }
    m_source = nullptr;
    return result == kBufferComplete;
}

// m_expected is taken from m_buffer's size, so data must be m_buffer's start, as SendBuffer passes
// it.
bool CSendDataBuffer::SendFrom(const char* data) {
    m_expected = static_cast<long long>(m_buffer.size());
    m_done = 0;
    m_source = data;
    m_lastTaken = NowMilliseconds();
    int result = kBufferMore;
    while (result == kBufferMore) {
        result = DoWork();
    }
    m_source = nullptr;
    return result == kBufferComplete;
}

int CSendDataBuffer::DoWork() {
    if (m_done == m_expected) {
        return kBufferComplete;  // nothing (left) to send
    }
    if (m_done > m_expected || m_source == nullptr) {
        return kBufferFailed;
    }
    // A single send is capped at INT_MAX bytes; the rest goes out in later calls.
    const size_t count = static_cast<size_t>(std::min<long long>(m_expected - m_done, INT_MAX));
    ssize_t result;
    for (;;) {
        // MSG_NOSIGNAL as well as the ignored SIGPIPE: a peer that has gone
        // must never end the process, whoever forgot the signal. Never
        // blocking: the wait is WaitUntilWritable's, bounded from the last
        // byte taken rather than from this call.
        result = ::send(m_socket, m_source + m_done, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        // An interrupted send is retried at once and a full socket waits, then retries; any other
        // error ends the loop and is logged below.
        if (result >= 0 || errno == EINTR) {
            if (result >= 0) {
                break;
            }
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        if (!WaitUntilWritable()) {
            return kBufferFailed;
        }
    }
    if (result < 0) {
        const int error = errno;
        CVRLog::LogData(m_logName + " DoWork() error. send result: -1 (" +
                        std::string(std::strerror(error)) + ")");
        return kBufferFailed;
    }
    // Only a send that moved bytes restarts the stall limit.
    if (result > 0) {
        m_lastTaken = NowMilliseconds();
        NoteProgress();
    }
    m_done += result;
    if (m_done == m_expected) {
        return kBufferComplete;
    }
    return m_done < m_expected ? kBufferMore : kBufferFailed;
}

bool CSendDataBuffer::WaitUntilWritable() {
    for (;;) {
        // Example: with a stall limit of 15000 ms, the last byte taken at 1000 and the time now
        // 10000, the poll waits at most 6000 ms. A poll that times out or is interrupted comes
        // back here, and the recomputed time left ends the wait at the limit.
        const long long left = m_lastTaken + m_stallMilliseconds - NowMilliseconds();
        if (left <= 0) {
            CVRLog::LogData(m_logName + " DoWork() error. send result: -1 (send timed out: " +
                            "the peer took no byte for " + std::to_string(m_stallMilliseconds) +
                            " ms)");
            return false;
        }
        pollfd entry{};
        entry.fd = m_socket;
        entry.events = POLLOUT;
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) {
            CVRLog::LogData(m_logName + " DoWork() error. poll before send: " +
                            std::strerror(errno));
            return false;
        }
        if (ready > 0) {
            // Writable, or an error or hang-up the next send reports.
            return true;
        }
    }
}

void CSendDataBuffer::PrepareBuffer() {
    m_buffer.clear();
    m_expected = 16;
    m_done = 0;
    m_source = nullptr;
}
