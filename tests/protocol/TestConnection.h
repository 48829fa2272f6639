/*
 * Builds the pieces a transport test needs: a connection class the pool runs, a probe the test
 * thread reads, and helpers that frame messages. Each accepted socket gets a CTestConnection,
 * which is created on the test thread, registers its name with the probe, and then runs
 * HandleRequest on the poll thread for every complete message. Each message is recorded in the
 * probe before its command is acted on. The probe is shared by all connections of a test, locks
 * every access, and sets one event whenever something a waiter checks changes. Frame builds wire
 * messages whose length field can be made to disagree with the body.
 */
#pragma once
// A connection for transport tests: it records what the transport hands it
// and does what the command id of each message asks, so a test peer on a
// loopback socket can drive every path of the poll loop.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "protocol/CIncomingConnection.h"
#include "protocol/CIncomingConnectionPool.h"
#include "protocol/FrameHeader.h"
#include "support/Deadline.h"

namespace transport_test {

// Command ids the test connection acts on; every other accepted id is only
// recorded.
constexpr int kCloseCommand = 1100;      // HandleRequest returns false
constexpr int kThrowCommand = 1101;      // HandleRequest throws
// The count is parsed with std::stoll, so a body that is not a number throws out of HandleRequest.
constexpr int kRawCommand = 1102;        // body = decimal count of raw bytes that follow
constexpr int kAuthoriseCommand = 1103;  // raises the body limit
constexpr int kSendBigCommand = 1104;    // sends 64 MiB to the peer
constexpr int kEchoCommand = 1105;       // replies with command 3000 and the same body

// zeroAfterBody is true when the body is empty or the byte right after it is zero. The transport
// tests require it for every message.
struct ReceivedMessage {
    int commandId;
    int requestId;
    std::string body;
    bool zeroAfterBody;
};

// What the connections of one test saw. Thread-safe: every method takes
// m_section; Wait* block on m_changed (manual reset, reset under m_section).
class CConnectionProbe {
public:
    // One event serves every waiter and is closed when the probe is destroyed. Connections must
    // therefore be gone before the probe is.
    CConnectionProbe() : m_changed(OrvessaCreateEvent(nullptr, 1, 0, nullptr)) {}
    ~CConnectionProbe() { OrvessaCloseEvent(m_changed); }
    CConnectionProbe(const CConnectionProbe&) = delete;
    CConnectionProbe& operator=(const CConnectionProbe&) = delete;

    void AddMessage(const ReceivedMessage& message) {
        utils::CAutoLock lock(m_section);
        m_messages.push_back(message);
        // Setting the event wakes any WaitUntil, which re-checks its condition under the lock.
        // AddRawPiece and AddName leave the event alone, because no wait looks at pieces or names.
        OrvessaSetEvent(m_changed);
    }
    void AddRawPiece(const char* data, int size) {
        utils::CAutoLock lock(m_section);
        m_pieces.push_back(size);
        m_raw.append(data, static_cast<size_t>(size));
    }
    void SetRawResult(int result) {
        utils::CAutoLock lock(m_section);
        m_rawResult = result;
        OrvessaSetEvent(m_changed);
    }
    void SetSendResult(int result) {
        utils::CAutoLock lock(m_section);
        m_sendResult = result;
        OrvessaSetEvent(m_changed);
    }
    void AddName(const std::string& name) {
        utils::CAutoLock lock(m_section);
        m_names.push_back(name);
    }
    void CountDestroyed() {
        utils::CAutoLock lock(m_section);
        ++m_destroyed;
        OrvessaSetEvent(m_changed);
    }

    // Each accessor returns a copy taken under the lock, so the caller can use it while
    // connections keep writing.
    std::vector<ReceivedMessage> Messages() const {
        utils::CAutoLock lock(m_section);
        return m_messages;
    }
    std::vector<int> Pieces() const {
        utils::CAutoLock lock(m_section);
        return m_pieces;
    }
    std::string Raw() const {
        utils::CAutoLock lock(m_section);
        return m_raw;
    }
    int RawResult() const {
        utils::CAutoLock lock(m_section);
        return m_rawResult;
    }
    int SendResult() const {
        utils::CAutoLock lock(m_section);
        return m_sendResult;
    }
    // Gives an empty string before any connection has registered. Connect reads the name the
    // newest constructor just added.
    std::string LastName() const {
        utils::CAutoLock lock(m_section);
        return m_names.empty() ? std::string() : m_names.back();
    }
    std::vector<std::string> Names() const {
        utils::CAutoLock lock(m_section);
        return m_names;
    }
    int Destroyed() const {
        utils::CAutoLock lock(m_section);
        return m_destroyed;
    }

    // count is a total over every connection of this probe, so callers add the number they had
    // seen before.
    bool WaitForMessages(size_t count, int timeoutMs = 3000) {
        return WaitUntil([&] { return m_messages.size() >= count; }, timeoutMs);
    }
    bool WaitForDestroyed(int count, int timeoutMs = 3000) {
        return WaitUntil([&] { return m_destroyed >= count; }, timeoutMs);
    }
    // Returns once any transfer has ended, since m_rawResult leaves -1 only through
    // SetRawResult(0) or SetRawResult(2).
    bool WaitForRawResult(int timeoutMs = 5000) {
        return WaitUntil([&] { return m_rawResult >= 0; }, timeoutMs);
    }
    // True as soon as the big send is announced with 2, as well as after it ends.
    bool WaitForSendStarted(int timeoutMs = 3000) {
        return WaitUntil([&] { return m_sendResult != -1; }, timeoutMs);
    }

private:
    // Checks the condition under the lock and resets the event before releasing it. A change made
    // after the check has to take the same lock and sets the event afterwards, so the wakeup is
    // not lost. The deadline uses steady_clock and is passed through DeadlineMs. After each wait
    // the loop checks the condition again before the deadline, so a change arriving right at the
    // deadline still counts.
    template <typename Predicate>
    bool WaitUntil(Predicate done, int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(test_support::DeadlineMs(timeoutMs));
        while (true) {
            {
                utils::CAutoLock lock(m_section);
                if (done()) {
                    return true;
                }
                OrvessaResetEvent(m_changed);
            }
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            OrvessaWaitForSingleObject(m_changed, static_cast<uint32_t>(left));
        }
    }

    OrvessaEventHandle m_changed;

    // mutable so the const accessors can lock it.
    mutable utils::CAutoSection m_section;
    std::vector<ReceivedMessage> m_messages;
    std::vector<int> m_pieces;
    std::string m_raw;
    int m_rawResult = -1;   // last DoHardWork result; -1 before any transfer ended
    int m_sendResult = -1;  // -1 before; 2 while sending; 1 sent; 0 failed
    std::vector<std::string> m_names;
    int m_destroyed = 0;
};

// Ignores the body it is given, so a connection using it never logs any body text.
inline std::string MaskEverything(std::string_view) {
    return "[masked]";
}

// Records into a probe that outlives it. Runs its handler on the poll thread.
class CTestConnection : public CIncomingConnection {
public:
    // Appends "-TS" and records the full name before the pool ever sees the connection, so tests
    // can match log lines that begin with it.
    CTestConnection(CIncomingConnectionPool* pool, CConnectionProbe* probe,
                    ConnectionTimeouts timeouts = ConnectionTimeouts(), bool maskLog = false)
        : CIncomingConnection(pool, timeouts), m_probe(probe) {
        AppendToName("-TS");
        if (maskLog) {
            // The filter changes only what is logged. HandleRequest still receives the full body.
            GetReceiveBuffer().SetBodyLogFilter(&MaskEverything);
        }
        m_probe->AddName(GetConnectionInfo());
    }
    // The probe counts destructions, which is how tests tell that a connection has ended.
    ~CTestConnection() override { m_probe->CountDestroyed(); }

    bool ProceedHandshake() override { return true; }

    // The message is recorded before the switch, so the close and throw commands still show up in
    // Messages().
    bool HandleRequest() override {
        CReceiveDataBuffer& in = GetReceiveBuffer();
        m_lastRequestId = in.GetRequestId();
        const std::string_view body = in.GetBody();
        // Reads the byte just past the view, which the tests expect the receive buffer to keep at
        // zero.
        const bool zeroAfter = body.empty() || body.data()[body.size()] == '\0';
        m_probe->AddMessage({in.GetCommandId(), in.GetRequestId(), std::string(body), zeroAfter});
        switch (in.GetCommandId()) {
            case kCloseCommand:
                return false;
            case kThrowCommand:
                throw std::runtime_error("test handler failure");
            case kRawCommand:
                return ReceiveRaw(std::stoll(std::string(body)));
            case kAuthoriseCommand:
                // Only later messages may be as large as kMaxBodyAuthorised.
                in.SetMaxBodyLength(kMaxBodyAuthorised);
                m_state = 2;
                return true;
            case kSendBigCommand: {
                // Marked 2 before sending, so a waiting test can see the send in progress. A
                // failed send returns false, which ends the connection.
                m_probe->SetSendResult(2);
                const std::vector<char> big(64u * 1024 * 1024, 'z');
                const bool sent = GetSendBuffer().SendBytes(big.data(), big.size());
                m_probe->SetSendResult(sent ? 1 : 0);
                return sent;
            }
            case kEchoCommand: {
                char header[kFrameHeaderSize];
                // The reply header carries the body's size, filler 0, command 3000 and the request
                // id of the message being echoed. Header and body go out as one buffer.
                WriteHeader(header, static_cast<int>(body.size()), 0, 3000, m_lastRequestId);
                std::string reply(header, kFrameHeaderSize);
                reply.append(body.data(), body.size());
                return GetSendBuffer().SendBuffer(std::vector<char>(reply.begin(), reply.end()));
            }
            default:
                return true;
        }
    }

private:
    // The raw loop as the server's file reception drives it.
    bool ReceiveRaw(long long bytes) {
        CReceiveDataBuffer& in = GetReceiveBuffer();
        // Switches the buffer to raw mode for exactly this many bytes. Each DoHardWork call then
        // hands over the next piece.
        in.PrepareForHardWork(bytes);
        while (true) {
            if (GetIsTerminating()) {
                m_probe->SetRawResult(0);
                return false;
            }
            // Each wait may last the hard-transfer time-out. A wait that ends other than readable
            // fails the transfer with result 0.
            const uint32_t waitMs = static_cast<uint32_t>(GetHardTransferTimeoutSeconds() * 1000);
            if (WaitForReadable(waitMs) != ReadinessResult::eReadable) {
                m_probe->SetRawResult(0);
                return false;
            }
            int received = 0;
            const int step = in.DoHardWork(received);
            if (step == kBufferFailed) {
                m_probe->SetRawResult(0);
                return false;
            }
            m_probe->AddRawPiece(in.GetRawPiece(), received);
            // Completion returns true, so the poll loop goes back to reading framed messages right
            // after the last raw byte.
            if (step == kBufferComplete) {
                m_probe->SetRawResult(2);
                return true;
            }
        }
    }

    // Not owned. The probe must outlive every connection that writes to it.
    CConnectionProbe* const m_probe;
};

// A framed message whose length field may differ from the body's size.
inline std::vector<char> Frame(int lengthField, int commandId, int requestId,
                               const std::string& body) {
    char header[kFrameHeaderSize];
    WriteHeader(header, lengthField, 0x5A5A5A5A, commandId, requestId);
    std::string bytes(header, kFrameHeaderSize);
    bytes += body;
    return std::vector<char>(bytes.begin(), bytes.end());
}

inline std::vector<char> Frame(int commandId, int requestId, const std::string& body) {
    return Frame(static_cast<int>(body.size()), commandId, requestId, body);
}

}  // namespace transport_test
