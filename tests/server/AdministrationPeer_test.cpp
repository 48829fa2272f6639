// Who may open an administration connection: the owner of the peer's socket
// found in the kernel's socket table, read from fixed table texts and from
// the live table, and the listener refusing a client run under another user.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "server/ConnType.h"
#include "server/ConnectionTestSupport.h"
#include "server/detail/LocalPeerUser.h"
#include "support/Deadline.h"
#include "support/LoopbackSockets.h"

namespace connection_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

sockaddr_storage Ipv4(const char* address, uint16_t port) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    EXPECT_EQ(1, ::inet_pton(AF_INET, address, &v4->sin_addr));
    return storage;
}

// 127.0.0.1 and 127.0.0.2 as the kernel prints them on this machine.
std::string TableAddress(const char* address) {
    in_addr raw{};
    EXPECT_EQ(1, ::inet_pton(AF_INET, address, &raw));
    uint32_t word = 0;
    std::memcpy(&word, &raw, 4);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    return text;
}

std::string MappedTableAddress(const char* address) {
    uint32_t words[4] = {0, 0, 0, 0};
    const unsigned char prefix[4] = {0, 0, 0xff, 0xff};
    std::memcpy(&words[2], prefix, 4);
    in_addr raw{};
    EXPECT_EQ(1, ::inet_pton(AF_INET, address, &raw));
    std::memcpy(&words[3], &raw, 4);
    std::string text;
    for (const uint32_t word : words) {
        char part[9];
        std::snprintf(part, sizeof part, "%08X", word);
        text += part;
    }
    return text;
}

std::string Row(const std::string& local, const std::string& remote, const char* state,
                const char* uid) {
    return "   3: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid + "        0 4242 1 0 20 4 30 10 -1\n";
}

TEST(LocalPeerUserTest, FindsTheOwnerOfTheEstablishedEntryWithBothAddresses) {
    const char* kHeading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const std::string peer = TableAddress("127.0.0.2") + ":A7DA";   // port 42970
    const std::string self = TableAddress("127.0.0.1") + ":D585";   // port 54661
    const std::string otherPort = TableAddress("127.0.0.2") + ":A7DB";
    const std::string mappedPeer = MappedTableAddress("127.0.0.2") + ":A7DA";
    const std::string mappedSelf = MappedTableAddress("127.0.0.1") + ":D585";
    struct Case {
        const char* what;
        std::string table;
        bool found;
        uid_t uid;
    };
    const Case kCases[] = {
        {"the peer's entry", kHeading + Row(peer, self, "01", "1000"), true, 1000},
        {"root's entry", Row(peer, self, "01", "0"), true, 0},
        {"among others, ours first",
         Row(self, peer, "01", "0") + Row(self, "00000000:0000", "0A", "0") +
             Row(peer, self, "01", "1001"),
         true, 1001},
        {"IPv4-mapped in the IPv6 table", kHeading + Row(mappedPeer, mappedSelf, "01", "33"), true,
         33},
        {"only our own end", Row(self, peer, "01", "0"), false, 0},
        {"another port of the peer", Row(otherPort, self, "01", "1000"), false, 0},
        {"not established", Row(peer, self, "06", "1000"), false, 0},
        {"uid not a number", Row(peer, self, "01", "x1"), false, 0},
        {"cut short", "   3: " + peer + " " + self + " 01\n", false, 0},
        {"empty", "", false, 0},
    };
    const sockaddr_storage peerAddress = Ipv4("127.0.0.2", 42970);
    const sockaddr_storage selfAddress = Ipv4("127.0.0.1", 54661);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::optional<uid_t> user =
            FindPeerUserInSocketTable(c.table, peerAddress, selfAddress);
        ASSERT_EQ(c.found, user.has_value());
        if (c.found) {
            EXPECT_EQ(c.uid, *user);
        }
    }
}

TEST(LocalPeerUserTest, LiveLoopbackPeerIsThisProcesssUser) {
    test_support::LoopbackPair pair;
    ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
    const std::optional<uid_t> user = FindLocalPeerUser(pair.server.Get());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(::geteuid(), *user);
    EXPECT_FALSE(FindLocalPeerUser(-1).has_value());
}

// What the client run under another user saw.
enum ChildOutcome { kClosedWithoutReply = 0, kReplied = 1, kSetupFailed = 2, kNoUserSwitch = 3 };

// Connects to `port` as user and group 65534 and sends `frame`; the exit
// status tells what came back. Only system calls after the fork: the test
// process has threads.
int RunClientAsOtherUser(uint16_t port, const std::vector<char>& frame) {
    // The server looks the peer up in the kernel's socket tables, which a
    // busy machine's other tests fill with thousands of sockets: the reply
    // (or the close) is waited for as long as any test waits for one.
    constexpr int kReplyMs = test_support::DeadlineMs(5000);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(kNoUserSwitch);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{kReplyMs / 1000, 0};
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(frame.size())) {
            ::_exit(kSetupFailed);
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        // A close with the unread handshake still queued comes as a reset.
        const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
        ::_exit(got > 0 ? kReplied : closed ? kClosedWithoutReply : kSetupFailed);
    }
    if (child < 0) {
        return kSetupFailed;
    }
    int status = 0;
    for (int i = 0; i < (2 * kReplyMs) / 50; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : kSetupFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    return kSetupFailed;
}

class AdministrationPeerTest : public CoreConnectionTest {};

TEST_F(AdministrationPeerTest, ClientOfAnotherUserIsRefusedWhileDevicesAndOurOwnAreServed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to another user needs root";
    }
    const size_t refusedBefore = test_support::CountLogLinesContaining(
        "belongs to user 65534, not to the server's user or root");
    const std::vector<char> administration = CDeviceTestClient::Frame(
        1001, 1, CDeviceTestClient::HandshakeBody(kApplicationMarker, eConnGui));
    EXPECT_EQ(kClosedWithoutReply, RunClientAsOtherUser(m_port, administration));
    EXPECT_EQ(refusedBefore + 1,
              test_support::CountLogLinesContaining(
                  "belongs to user 65534, not to the server's user or root"));
    // A device connection is no administration: any user may open one.
    const std::vector<char> device = CDeviceTestClient::Frame(
        1001, 1, CDeviceTestClient::HandshakeBody(kApplicationMarker, eConnSync));
    EXPECT_EQ(kReplied, RunClientAsOtherUser(m_port, device));
    // The server's own user is let in.
    CDeviceTestClient own;
    DeviceMessage reply;
    ASSERT_TRUE(own.Connect(m_port));
    ASSERT_TRUE(own.Handshake(eConnGui, &reply));
    EXPECT_EQ(0, reply.code);
}

}  // namespace
}  // namespace connection_test
