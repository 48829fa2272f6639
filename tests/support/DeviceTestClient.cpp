// The device stand-in of end-to-end tests: framing, the handshake and
// authorisation bodies, and time-bounded reads over a loopback socket.

#include "support/DeviceTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"
#include "server/CServerConnection.h"
#include "support/Deadline.h"
#include "support/LoopbackSockets.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Bodies from this size on are sent without a framed copy.
constexpr size_t kLargeBodyBytes = 1024 * 1024;

// Escapes the four characters that would end or break a double-quoted XML attribute; apostrophes
// pass through because every body here quotes its attributes with double quotes. For example, a"b
// becomes a&quot;b.
std::string EscapeAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Opens every request body that HandshakeBody and AuthorisationBody build.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

}  // namespace

// The time-out is the plain build's bound; ReadExactly and Discover scale it with DeadlineMs
// themselves.
CDeviceTestClient::CDeviceTestClient(int receiveTimeoutMs) : m_receiveTimeoutMs(receiveTimeoutMs) {}

// Any earlier connection is closed first, so a failure further on leaves the client unconnected
// rather than still on the old socket.
bool CDeviceTestClient::Connect(uint16_t port, const std::string& sourceAddress) {
    Close();
    utils::CUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        return false;
    }
    // An optional source address is bound before connecting, so the server sees the connection as
    // coming from that address. A malformed address or a failed bind returns false.
    if (!sourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    // Without TCP_NODELAY, small frames could wait on Nagle's delay. A failure here is ignored
    // because the connection still works.
    const int one = 1;
    (void)::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The descriptor is stored only after every step has succeeded; on each earlier return `fd`
    // closes it.
    m_socket = std::move(fd);
    return true;
}

void CDeviceTestClient::Close() { m_socket.Reset(); }

// Sends one discovery datagram to the loopback port and decodes the first datagram that comes
// back: header fields, body and code.
bool CDeviceTestClient::Discover(uint16_t port, int requestId, DeviceMessage* reply) {
    utils::CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<char> request = Frame(eDiscoveryRequest, requestId, std::string());
    // A datagram can be lost (a flooded or busy server's queue is full), so
    // the request goes out again every half second, as a phone repeats its
    // discovery, until an answer comes or the deadline passes.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(DeadlineMs(m_receiveTimeoutMs));
    for (;;) {
        if (::sendto(fd.Get(), request.data(), request.size(), 0,
                     reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
            static_cast<ssize_t>(request.size())) {
            return false;
        }
        const Clock::time_point again = Clock::now() + std::chrono::milliseconds(500);
        // Waits until the earlier of the next resend and the deadline. With a scaled deadline of
        // 2000 ms, sends go out at 0, 500, 1000 and 1500 ms, and the call fails at 2000 ms.
        if (WaitReadable(fd.Get(), std::min(again, deadline))) {
            break;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
    // 65536 bytes hold any UDP payload. A datagram shorter than a frame header is refused.
    std::vector<char> datagram(65536);
    const ssize_t got = ::recv(fd.Get(), datagram.data(), datagram.size(), 0);
    if (got < static_cast<ssize_t>(kFrameHeaderSize)) {
        return false;
    }
    const FrameHeader header = DecodeFrameHeader(datagram.data());
    reply->commandId = header.commandId;
    reply->requestId = header.requestId;
    reply->body.assign(datagram.data() + kFrameHeaderSize, static_cast<size_t>(got) - kFrameHeaderSize);
    reply->code = ReadCode(reply->body);
    return true;
}

std::string CDeviceTestClient::HandshakeBody(const std::string& marker, int syncThread) {
    return std::string(kDeclaration) + "<Root><HandShakeRequest marker=\"" +
           EscapeAttribute(marker) + "\" syncthread=\"" + std::to_string(syncThread) +
           "\"/></Root>";
}

// The name is converted from UTF-16 to UTF-8 before it is escaped; type, os and priority are
// always 1.
std::string CDeviceTestClient::AuthorisationBody(const std::wstring& name, const std::string& mac,
                                                 const std::string& pin) {
    return std::string(kDeclaration) + "<Root><Device name=\"" +
           EscapeAttribute(utf16_to_utf8(name)) + "\" mac=\"" + EscapeAttribute(mac) +
           "\" type=\"1\" os=\"1\" priority=\"1\"/><AuthData pin=\"" + EscapeAttribute(pin) +
           "\"/></Root>";
}

// Builds a single buffer: the header written by WriteHeader, followed by a copy of the body.
std::vector<char> CDeviceTestClient::Frame(int command, int requestId, const std::string& body) {
    std::vector<char> bytes(kFrameHeaderSize + body.size());
    WriteHeader(bytes.data(), static_cast<int>(body.size()), 0, command, requestId);
    std::copy(body.begin(), body.end(), bytes.begin() + kFrameHeaderSize);
    return bytes;
}

bool CDeviceTestClient::Handshake(int syncThread, DeviceMessage* reply) {
    return Handshake(syncThread, kApplicationMarker, reply);
}

// The handshake reply may take longer than ordinary replies, so the time-out is raised to at least
// 30000 ms for this one request and then restored. A usual value of 5000 becomes 30000; a usual
// value of 60000 stays as it is.
bool CDeviceTestClient::Handshake(int syncThread, const std::string& marker,
                                  DeviceMessage* reply) {
    constexpr int kHandshakeReplyMs = 30000;
    const int usual = m_receiveTimeoutMs;
    m_receiveTimeoutMs = std::max(usual, kHandshakeReplyMs);
    const bool replied = Request(eHandShakeRequest, HandshakeBody(marker, syncThread), reply);
    m_receiveTimeoutMs = usual;
    return replied;
}

bool CDeviceTestClient::Authorise(const std::wstring& name, const std::string& mac,
                                  const std::string& pin, DeviceMessage* reply) {
    return Request(eAuthorise, AuthorisationBody(name, mac, pin), reply);
}

// A negative requestId takes the next value of the client's counter. m_lastRequestId records the
// id actually sent, so callers can match it against the reply.
bool CDeviceTestClient::Send(int command, const std::string& body, int requestId) {
    if (!m_socket.IsValid()) {
        return false;
    }
    m_lastRequestId = requestId >= 0 ? requestId : m_nextRequestId++;
    if (body.size() < kLargeBodyBytes) {
        return SendAll(m_socket.Get(), Frame(command, m_lastRequestId, body));
    }
    // Sent from the caller's text: tests of many devices sending bodies of
    // tens of megabytes share one text and must not hold a copy each.
    char header[kFrameHeaderSize];
    WriteHeader(header, static_cast<int>(body.size()), 0, command, m_lastRequestId);
    return SendAll(m_socket.Get(), header, sizeof(header)) &&
           SendAll(m_socket.Get(), body.data(), body.size());
}

bool CDeviceTestClient::Request(int command, const std::string& body, DeviceMessage* reply) {
    return Send(command, body) && ReadReply(reply);
}

// Pings may arrive before the reply; they are skipped here, and ReadMessage keeps their ids. Each
// message read gets a fresh deadline.
bool CDeviceTestClient::ReadReply(DeviceMessage* reply) {
    for (;;) {
        if (!ReadMessage(reply)) {
            return false;
        }
        if (reply->commandId != ePing) {
            return true;
        }
    }
}

// Reads one framed message of any command. Pings have their request ids appended to
// m_pingRequestIds.
bool CDeviceTestClient::ReadMessage(DeviceMessage* message) {
    char header[kFrameHeaderSize];
    if (!ReadExactly(header, sizeof(header))) {
        return false;
    }
    const FrameHeader decoded = DecodeFrameHeader(header);
    // The length is checked before the body is allocated, so a corrupt header cannot ask for
    // gigabytes. Anything negative or above 64 MiB fails the read.
    if (decoded.bodyLength < 0 || decoded.bodyLength > 64 * 1024 * 1024) {
        return false;
    }
    std::string body(static_cast<size_t>(decoded.bodyLength), '\0');
    // A zero-length body needs no read.
    if (!body.empty() && !ReadExactly(&body[0], body.size())) {
        return false;
    }
    message->commandId = decoded.commandId;
    message->requestId = decoded.requestId;
    message->body = std::move(body);
    message->code = ReadCode(message->body);
    if (decoded.commandId == ePing) {
        m_pingRequestIds.push_back(decoded.requestId);
    }
    return true;
}

bool CDeviceTestClient::SendRaw(const void* data, size_t length) {
    return m_socket.IsValid() && SendAll(m_socket.Get(), data, length);
}

// Returns whatever arrives, up to `length` bytes, within the time-out; ReceiveUpTo scales that
// time-out itself.
std::vector<char> CDeviceTestClient::ReadRaw(size_t length) {
    if (!m_socket.IsValid()) {
        return {};
    }
    return ReceiveUpTo(m_socket.Get(), length, m_receiveTimeoutMs);
}

bool CDeviceTestClient::WaitForServerClose(int timeoutMs) {
    return m_socket.IsValid() && WaitForPeerClose(m_socket.Get(), timeoutMs);
}

// The window is not scaled: it is a span in which nothing must happen, not a deadline.
bool CDeviceTestClient::ExpectSilence(int timeoutMs) {
    if (!m_socket.IsValid()) {
        return false;
    }
    // Readable within the window means bytes arrived or the server closed:
    // either way it was not silent.
    return !WaitReadable(m_socket.Get(), Clock::now() + std::chrono::milliseconds(timeoutMs));
}

// One deadline covers the whole read, so a peer trickling bytes cannot stretch it. A zero return
// means the peer closed the connection, which fails the read. EINTR and EAGAIN are retried until
// the deadline.
bool CDeviceTestClient::ReadExactly(char* data, size_t length) {
    if (!m_socket.IsValid()) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DeadlineMs(m_receiveTimeoutMs));
    size_t done = 0;
    while (done < length) {
        if (!WaitReadable(m_socket.Get(), deadline)) {
            return false;
        }
        const ssize_t got = ::recv(m_socket.Get(), data + done, length - done, 0);
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Returns -1 when the body has no StandardResponse code or the code is not a number.
int CDeviceTestClient::ReadCode(const std::string& body) {
    // A list reply of many megabytes would take seconds to read whole;
    // StandardResponse is the first element of every reply, so its code is
    // read from the reply's head alone.
    constexpr size_t kLargeReply = 1024 * 1024;
    std::string head;
    // For a large body, the text is cut just after the StandardResponse's "/>" and "</Root>" is
    // appended, so the head parses as a whole document. For example, "<Root><StandardResponse
    // code="0"/><List>…" becomes "<Root><StandardResponse code="0"/></Root>". If either mark is
    // missing, the whole body is parsed instead.
    if (body.size() > kLargeReply) {
        const size_t start = body.find("<StandardResponse");
        const size_t end = start == std::string::npos ? start : body.find("/>", start);
        if (end != std::string::npos) {
            head = body.substr(0, end + 2) + "</Root>";
        }
    }
    const std::string code = ReadAttribute(head.empty() ? body : head, "StandardResponse", "code");
    if (code.empty()) {
        return -1;
    }
    try {
        return std::stoi(code);
    } catch (const std::exception&) {
        return -1;
    }
}

// Returns the attribute of the first `element` directly under Root. It returns an empty string for
// an empty body, a parse error, a missing Root or a missing element, so an empty attribute value
// looks the same as an absent one.
std::string CDeviceTestClient::ReadAttribute(const std::string& body, const std::string& element,
                                             const std::string& name) {
    if (body.empty()) {
        return std::string();
    }
    try {
        std::istringstream stream(body);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(stream, tree);
        const auto root = tree.get_child_optional("Root");
        if (!root) {
            return std::string();
        }
        const auto child = root->get_child_optional(element);
        if (!child) {
            return std::string();
        }
        return child->get<std::string>("<xmlattr>." + name, std::string());
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace test_support
