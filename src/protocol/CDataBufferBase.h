#pragma once
// What the receive and the send buffer of a connection share: the byte
// vector, the byte count of the current phase, the bytes moved so far, the
// socket and the prefix of every log line (the owning connection's name).

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

// Results of one DoWork step of either buffer.
constexpr int kBufferFailed = 0;    // the connection must end
constexpr int kBufferMore = 1;      // more bytes to move
constexpr int kBufferComplete = 2;  // the phase (message, piece) is done
// Only from the receive buffer's Try steps: nothing is queued on the socket
// yet and nothing changed; wait for readiness, then step again.
constexpr int kBufferWouldBlock = 3;

// Base of CReceiveDataBuffer and CSendDataBuffer. Owned by one connection;
// one thread at a time (see the derived classes for which one).
class CDataBufferBase {
public:
    CDataBufferBase() = default;
    virtual ~CDataBufferBase() = default;
    CDataBufferBase(const CDataBufferBase&) = delete;
    CDataBufferBase& operator=(const CDataBufferBase&) = delete;

    // Back to the buffer's starting phase.
    virtual void PrepareBuffer() = 0;

    // One step of I/O on the socket: kBufferFailed, kBufferMore or
    // kBufferComplete.
    virtual int DoWork() = 0;

    // The socket the buffer works on; -1 until set. The buffer never closes it.
    void SetSocket(int socket) { m_socket = socket; }
    int GetSocket() const { return m_socket; }

    // Every log line of the buffer starts with this text.
    void SetLogName(const std::string& name) { m_logName = name; }
    const std::string& GetLogName() const { return m_logName; }

    // Where the buffer notes the moment it last moved a byte (milliseconds of
    // the steady clock), shared by both buffers of a connection so others
    // can tell how long it has been silent; null: nowhere.
    void SetProgressClock(std::atomic<long long>* clock) { m_progressClock = clock; }

    // The steady clock in milliseconds, as the progress clock holds it.
    static long long NowMilliseconds() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The bytes of the current phase (see the derived classes for the layout).
    std::vector<char>& GetBuffer() { return m_buffer; }
    const std::vector<char>& GetBuffer() const { return m_buffer; }

    // Byte count of the current phase and bytes moved so far in it.
    long long GetExpected() const { return m_expected; }
    long long GetDone() const { return m_done; }

protected:
    // Notes that a byte moved just now.
    void NoteProgress() const {
        if (m_progressClock != nullptr) {
            m_progressClock->store(NowMilliseconds(), std::memory_order_relaxed);
        }
    }

    std::vector<char> m_buffer;
    long long m_expected = 0;
    long long m_done = 0;
    int m_socket = -1;
    std::string m_logName;
    std::atomic<long long>* m_progressClock = nullptr;
};
