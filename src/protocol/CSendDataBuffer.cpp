#include "protocol/CSendDataBuffer.h"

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
    int result = kBufferMore;
    while (result == kBufferMore) {
        result = DoWork();
    }
    m_source = nullptr;
    return result == kBufferComplete;
}

bool CSendDataBuffer::SendFrom(const char* data) {
    m_expected = static_cast<long long>(m_buffer.size());
    m_done = 0;
    m_source = data;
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
    const size_t count = static_cast<size_t>(std::min<long long>(m_expected - m_done, INT_MAX));
    ssize_t result;
    do {
        // MSG_NOSIGNAL as well as the ignored SIGPIPE: a peer that has gone
        // must never end the process, whoever forgot the signal.
        result = ::send(m_socket, m_source + m_done, count, MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        const int error = errno;
        const bool timedOut = error == EAGAIN || error == EWOULDBLOCK;
        CVRLog::LogData(m_logName + " DoWork() error. send result: -1 (" +
                        (timedOut ? std::string("send timed out") : std::string(std::strerror(error))) +
                        ")");
        return kBufferFailed;
    }
    m_done += result;
    if (m_done == m_expected) {
        return kBufferComplete;
    }
    return m_done < m_expected ? kBufferMore : kBufferFailed;
}

void CSendDataBuffer::PrepareBuffer() {
    m_buffer.clear();
    m_expected = 16;
    m_done = 0;
    m_source = nullptr;
}
