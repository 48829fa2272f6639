#pragma once
// A small, synchronous stand-in for a phone: it speaks the device protocol
// to a server on 127.0.0.1 so end-to-end tests can drive the real listener
// and connection handler.
//
// Typical use:
//
//     test_support::CDeviceTestClient device;
//     ASSERT_TRUE(device.Connect(port));
//     test_support::DeviceMessage reply;
//     ASSERT_TRUE(device.Handshake(eConnSync, &reply));
//     ASSERT_EQ(0, reply.code);
//     ASSERT_TRUE(device.Authorise(L"Phone", "aa:bb:cc:dd:ee:ff", pin, &reply));
//     ASSERT_TRUE(device.Request(eGetDevices, "", &reply));
//
// Every read waits at most the client's receive time-out (5 s unless given)
// and fails rather than hanging. That time-out and WaitForServerClose's are
// a plain build's bounds, scaled for this build (support/Deadline.h);
// ExpectSilence's window is not. Replies are read message by message: the
// pings the server sends during long work (command 1003) are skipped by
// ReadReply and Request and counted (PingCount, PingRequestIds), so a test
// sees its reply whatever pings came before it.
//
// One thread at a time; not copyable. The socket closes with the object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/UniqueFd.h"

namespace test_support {

// One framed message as it came off the wire.
struct DeviceMessage {
    int commandId = 0;
    int requestId = 0;
    // The body without its trailing bytes; empty for a header-only message.
    std::string body;
    // The StandardResponse code of the body; -1 when the body has none (a
    // server request, or a body that is not XML).
    int code = -1;
};

class CDeviceTestClient {
public:
    explicit CDeviceTestClient(int receiveTimeoutMs = 5000);
    CDeviceTestClient(const CDeviceTestClient&) = delete;
    CDeviceTestClient& operator=(const CDeviceTestClient&) = delete;

    // Connects to 127.0.0.1:`port` (TCP_NODELAY, so small writes leave at
    // once). Any earlier connection is closed first. A `sourceAddress`
    // (another loopback address such as "127.0.0.7") makes the server see
    // a different peer, for tests of per-address rules.
    bool Connect(uint16_t port, const std::string& sourceAddress = std::string());
    // Takes a socket that is already connected to a server (a loopback
    // pair of the tests); any earlier connection is closed first.
    void Adopt(utils::CUniqueFd socket) { m_socket = std::move(socket); }
    void Close();
    bool IsConnected() const { return m_socket.IsValid(); }
    int GetSocket() const { return m_socket.Get(); }

    // Sends a UDP discovery request (1004, no body, `requestId`) to
    // 127.0.0.1:`port`, again every half second as a phone does, and waits
    // for the first 1005 reply. False on a time-out or a datagram too short
    // to hold its header.
    bool Discover(uint16_t port, int requestId, DeviceMessage* reply);

    // The handshake (1001) with the given "syncthread" value and marker
    // (the application marker unless given), then its reply. False when the
    // server closed without replying (a refused handshake) or on time-out;
    // the reply is waited for at least DeadlineMs(30 s), since the hand-over of an
    // administration connection reads the kernel's whole socket table,
    // which takes seconds on a busy machine of many sockets.
    bool Handshake(int syncThread, DeviceMessage* reply);
    bool Handshake(int syncThread, const std::string& marker, DeviceMessage* reply);

    // The authorisation (1002) of a device with `name`, `mac` and `pin`,
    // then its reply. False when no reply came.
    bool Authorise(const std::wstring& name, const std::string& mac, const std::string& pin,
                   DeviceMessage* reply);

    // Sends one framed message. The request id is the next of the client's
    // own counter unless given (>= 0); LastRequestId() tells which was used.
    bool Send(int command, const std::string& body, int requestId = -1);
    // Send, then ReadReply.
    bool Request(int command, const std::string& body, DeviceMessage* reply);

    // The next message that is not a ping; pings on the way are counted.
    bool ReadReply(DeviceMessage* reply);
    // The next message, whatever it is (pings are counted too).
    bool ReadMessage(DeviceMessage* message);

    // Raw bytes outside any frame (file contents after an upload message).
    bool SendRaw(const void* data, size_t length);
    // Up to `length` raw bytes; fewer when the peer closed or the time-out
    // ran out.
    std::vector<char> ReadRaw(size_t length);

    // True when the server closes the connection within
    // DeadlineMs(`timeoutMs`); bytes that arrive meanwhile are read and
    // dropped.
    bool WaitForServerClose(int timeoutMs);
    // True when nothing at all arrives within `timeoutMs` (a window, not
    // scaled) and the connection is still open: the server stayed silent.
    bool ExpectSilence(int timeoutMs);

    int LastRequestId() const { return m_lastRequestId; }
    size_t PingCount() const { return m_pingRequestIds.size(); }
    const std::vector<int>& PingRequestIds() const { return m_pingRequestIds; }

    // The XML body of an authorisation request (exposed for tests that
    // send variations of it).
    static std::string AuthorisationBody(const std::wstring& name, const std::string& mac,
                                         const std::string& pin);
    // The XML body of a handshake request.
    static std::string HandshakeBody(const std::string& marker, int syncThread);
    // `body` framed: the 16-byte header (length, filler 0, command, id).
    static std::vector<char> Frame(int command, int requestId, const std::string& body);
    // The StandardResponse code of `body`; -1 when there is none.
    static int ReadCode(const std::string& body);
    // The value of attribute `name` of the first element `element` in
    // `body`; empty when missing.
    static std::string ReadAttribute(const std::string& body, const std::string& element,
                                     const std::string& name);

private:
    // Exactly `length` bytes within the time-out; false otherwise.
    bool ReadExactly(char* data, size_t length);

    int m_receiveTimeoutMs;
    utils::CUniqueFd m_socket;
    int m_nextRequestId = 1;
    int m_lastRequestId = 0;
    std::vector<int> m_pingRequestIds;
};

}  // namespace test_support
