// Discovery against the running core: what is answered and what is not,
// the port and address it listens on, and its life across stops and
// restarts of media sync.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/TextHelpers.h"
#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"
#include "server/ServerCoreTestSupport.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"

namespace server_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

// A phone's UDP socket: sends datagrams to the server on 127.0.0.1 and
// collects what comes back.
class CUdpPeer {
public:
    // Left unbound: the first sendto gives it an ephemeral port, and the server answers to that
    // port, so Collect on the same object sees the reply.
    CUdpPeer() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

    // True only when sendto reports every byte taken. An empty datagram counts as sent, since
    // sendto then returns 0, and the empty-datagram case relies on that.
    bool Send(unsigned port, const std::vector<char>& datagram) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(m_socket.Get(), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == static_cast<ssize_t>(datagram.size());
    }

    // Every datagram that arrives within `milliseconds`.
    std::vector<std::vector<char>> Collect(int milliseconds) {
        // Collects until the deadline, however many datagrams arrive. The time left is worked out
        // again each round, so a steady stream cannot stretch the call past `milliseconds`.
        std::vector<std::vector<char>> received;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd wait{m_socket.Get(), POLLIN, 0};
            // A timeout or poll error ends collection with what has arrived. Testing left first
            // keeps poll from getting a negative timeout, which would mean waiting without end.
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) {
                return received;
            }
            // 65536 bytes holds any UDP payload whole. The vector is then cut to what recv
            // returned, so an empty datagram is kept as an empty entry.
            std::vector<char> datagram(65536);
            const ssize_t got = ::recv(m_socket.Get(), datagram.data(), datagram.size(), 0);
            if (got >= 0) {
                datagram.resize(static_cast<size_t>(got));
                received.push_back(std::move(datagram));
            }
        }
    }

private:
    utils::CUniqueFd m_socket;
};

// Only the header goes out: bodyLength is written into it but no body follows, so a test can
// declare a length the datagram does not carry.
std::vector<char> Header(int bodyLength, int command, int requestId) {
    std::vector<char> bytes(kFrameHeaderSize);
    WriteHeader(bytes.data(), bodyLength, 0, command, requestId);
    return bytes;
}

// The local address of the UDP socket bound to `port`, as /proc/net/udp
// shows it (hex, network order as the kernel prints it); empty when none.
std::string UdpLocalAddress(unsigned port) {
    // Each table line has a slot, then the local address as eight hex digits, a colon and four hex
    // digits of port. For example, port 5000 gives wanted ":1388", which is compared with
    // local.substr(8).
    std::ifstream table("/proc/net/udp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        // The heading's second word, local_address, is also 13 characters, but its tail "dress"
        // never equals a colon and four hex digits. So only socket lines match, and the first
        // match wins.
        if (local.size() == 13 && local.substr(8) == wanted) {
            return local.substr(0, 8);
        }
    }
    return std::string();
}

// The name holds a non-ASCII character and is set before StartListener, so each test meets a
// running listener whose name needs conversion to UTF-8.
class DiscoveryTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_EQ(0, m_core->SetServerName(L"Living room Mac \u00E9"));
        StartListener();
    }
};

TEST_F(DiscoveryTest, RequestIsAnsweredWithIdentifierAndName) {
    CDeviceTestClient phone;
    DeviceMessage reply;
    ASSERT_TRUE(phone.Discover(static_cast<uint16_t>(m_port), 77, &reply));
    EXPECT_EQ(eDiscoveryResponse, reply.commandId);
    EXPECT_EQ(77, reply.requestId);
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(m_core->GetServerID(),
              CDeviceTestClient::ReadAttribute(reply.body, "DiscoveryResponse", "serverid"));
    EXPECT_EQ(utf16_to_utf8(L"Living room Mac \u00E9"),
              CDeviceTestClient::ReadAttribute(reply.body, "DiscoveryResponse", "servername"));
}

// Stored name: 1 + 4000 × 3 = 12001 bytes. The expected reply keeps "a" and 84 euro signs, 1 + 252
// = 253 bytes, since an 85th would reach 256.
TEST_F(DiscoveryTest, NameStoredBeyondTheBoundIsCutBeforeAWholeCharacter) {
    // An older version stored a name of any length: 12,001 bytes of UTF-8,
    // so the bound falls inside a three-byte character.
    const std::wstring stored = L"a" + std::wstring(4000, L'\u20AC');
    // The setting is written straight through CSettingsManager while the listener is stopped, then
    // the listener restarts. The next assertion shows the core keeps the name whole and only the
    // reply is cut.
    m_core->StopListener();
    ASSERT_EQ(0, CSettingsManager::SetServerName(stored));
    StartListener();
    ASSERT_EQ(stored, m_core->GetServerName());  // kept as it was
    CUdpPeer phone;
    // A raw peer is used so the reply's full size can be printed and bounded.
    ASSERT_TRUE(phone.Send(m_port, Header(0, eDiscoveryRequest, 4)));
    const auto replies = phone.Collect(2000);
    ASSERT_EQ(1u, replies.size());
    std::printf("[ figure ] discovery reply with a stored name of %zu bytes: %zu bytes\n",
                utf16_to_utf8(stored).size(), replies[0].size());
    const std::string body(replies[0].begin() + kFrameHeaderSize, replies[0].end());
    const std::string sent = CDeviceTestClient::ReadAttribute(body, "DiscoveryResponse", "servername");
    EXPECT_EQ(utf16_to_utf8(L"a" + std::wstring(84, L'\u20AC')), sent);  // 253 bytes
    EXPECT_LT(replies[0].size(), 600u);
}

// Each case gets a new peer, so a late reply to one case cannot be counted for another. Ignored
// cases wait 300 ms, the answered one 2000 ms.
TEST_F(DiscoveryTest, OnlyAWholeRequestHeaderIsAnswered) {
    // Request id 9, declared body length 0, padded with 'x' to 40 bytes. A reply carrying id 9
    // shows the trailing bytes are ignored.
    std::vector<char> longer = Header(0, eDiscoveryRequest, 9);
    longer.resize(40, 'x');
    const std::vector<char> request = Header(0, eDiscoveryRequest, 5);
    struct Case {
        const char* name;
        std::vector<char> datagram;
        bool answered;
    };
    const Case kCases[] = {
        {"body length 5", Header(5, eDiscoveryRequest, 1), false},
        {"handshake command", Header(0, eHandShakeRequest, 2), false},
        {"ten bytes of a request", std::vector<char>(request.begin(), request.begin() + 10), false},
        {"empty datagram", {}, false},
        {"forty bytes, a request in front", longer, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CUdpPeer phone;
        ASSERT_TRUE(phone.Send(m_port, c.datagram));
        const auto replies = phone.Collect(c.answered ? 2000 : 300);
        if (!c.answered) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(1u, replies.size());
        const FrameHeader header = DecodeFrameHeader(replies[0].data());
        EXPECT_EQ(eDiscoveryResponse, header.commandId);
        EXPECT_EQ(9, header.requestId);
    }
    // Nothing it ignored stopped it.
    CDeviceTestClient phone;
    DeviceMessage reply;
    EXPECT_TRUE(phone.Discover(static_cast<uint16_t>(m_port), 3, &reply));
}

TEST_F(DiscoveryTest, ListensOnLoopbackOnlyWhenTheListenerDoes) {
    EXPECT_EQ("0100007F", UdpLocalAddress(m_port));  // 127.0.0.1
    // The listener restarts to apply the change, and the port is read again with GetBoundPort
    // rather than taken from m_port.
    m_core->StopListener();
    m_core->SetListenOnLoopbackOnly(false);
    ASSERT_TRUE(m_core->Run());
    ASSERT_TRUE(m_core->WaitForListener(test_support::DeadlineMs(5000)));
    EXPECT_EQ("00000000", UdpLocalAddress(m_core->GetBoundPort()));
    m_core->SetListenOnLoopbackOnly(true);
}

// Exactly one more "UDP thread is finished" line after media sync is turned off shows the
// discovery thread stopped. The count is taken first because the log may already hold such lines.
TEST_F(DiscoveryTest, SilentAfterStopAndOneAnswerPerRequestAfterRestarts) {
    const size_t finished = test_support::CountLogLinesContaining("UDP thread is finished");
    ASSERT_EQ(0, m_core->EnableMediaSync(false));
    EXPECT_EQ(finished + 1, test_support::CountLogLinesContaining("UDP thread is finished"));
    CUdpPeer phone;
    ASSERT_TRUE(phone.Send(m_port, Header(0, eDiscoveryRequest, 1)));
    EXPECT_TRUE(phone.Collect(300).empty());

    // Twenty on/off cycles, then on. The request with id 21 must draw exactly one reply, so no
    // cycle may leave a second responder on the port.
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(0, m_core->EnableMediaSync(true));
        ASSERT_EQ(0, m_core->EnableMediaSync(false));
    }
    ASSERT_EQ(0, m_core->EnableMediaSync(true));
    ASSERT_TRUE(phone.Send(m_port, Header(0, eDiscoveryRequest, 21)));
    const auto replies = phone.Collect(500);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(21, DecodeFrameHeader(replies[0].data()).requestId);
}

}  // namespace
}  // namespace server_test
