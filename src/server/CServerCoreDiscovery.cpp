// Discovery: phones on the network find the server by sending one UDP
// datagram, a bare 16-byte header with command 1004, to the service port;
// the server answers the sender with its identifier and name (1005, the
// request's id echoed). The thread runs while media sync is on, bound to
// the port the TCP listener finally took. It waits on its socket and on a
// wake-up pipe together, so a stop joins it at once: a restart never finds
// two threads, and the socket is closed exactly once, after the join.
//
// Anyone on the network can send a request, with any sender address, so
// answers are rationed per source and in total (CSourceRateLimit), the name
// in a reply is bounded, and every line the thread logs counts against the
// log's budget for untrusted peers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "protocol/BaseRecords.h"
#include "protocol/CResponseCreatorServer.h"
#include "protocol/CommandId.h"
#include "protocol/DiscoveryResponse.h"
#include "protocol/FrameHeader.h"
#include "server/CServerCore.h"
#include "server/SourceRateLimit.h"
#include "server/detail/ErrorText.h"

using server_detail::ErrorSuffix;

namespace {

// A failed receive or send costs this pause before the next try.
constexpr int kFailurePauseMs = 1000;

std::string SenderText(const sockaddr_in& sender) {
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text) != nullptr ? text : "?";
}

// The server name as a reply carries it: at most kMaxServerNameBytes of
// UTF-8, cut before a whole character, so a name stored by an older version
// without the bound still makes one small datagram.
std::wstring NameForReply(const std::wstring& name) {
    std::string utf8;
    try {
        utf8 = utf16_to_utf8(name);
    } catch (const std::exception&) {
        return name;  // no reply can carry it: the framing says so
    }
    if (utf8.size() <= CServerCore::kMaxServerNameBytes) {
        return name;
    }
    size_t cut = CServerCore::kMaxServerNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) {
        --cut;  // utf8[cut] continues a character that began before it
    }
    utf8.resize(cut);
    return utf8_to_utf16(utf8);
}

}  // namespace

uint32_t CServerCore::UDPThreadFunc(void* core) {
    static_cast<CServerCore*>(core)->DiscoveryLoop();
    return 0;
}

bool CServerCore::BindUDPPort() {
    utils::CUniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!udp.IsValid()) {
        CVRLog::LogData("Failed to create listener socket." + ErrorSuffix(errno));
        return false;
    }
    const int one = 1;
    if (::setsockopt(udp.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        CVRLog::LogData("UDP setsockopt() error." + ErrorSuffix(errno));
    }
    // The port the listener bound (it may have fallen back to another);
    // before it has bound, the one it is going to try first.
    unsigned port = 0;
    bool loopbackOnly = false;
    {
        utils::CAutoLock lock(m_stateSection);
        port = m_boundPort != 0 ? m_boundPort
                                : (m_portOverride != 0 ? m_portOverride : m_servicePort);
        loopbackOnly = m_loopbackOnly;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (port == 0 || port > 65535 ||
        ::bind(udp.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        CVRLog::LogData("Failed to bind listener UDP socket. Port " + std::to_string(port) +
                        ErrorSuffix(errno));
        return false;
    }
    m_discoverySocket = std::move(udp);
    return true;
}

bool CServerCore::StartDiscoveryThread() {
    utils::CAutoLock lock(m_controlSection);
    if (m_discovery.IsRunning()) {
        return true;
    }
    m_discoverySocket.Reset();
    // Without its port discovery does not run, but the device server does:
    // phones can still reach it by its address.
    if (!BindUDPPort()) {
        CVRLog::LogData("Can't bind UDP port. Discovery is not working");
        return true;
    }
    switch (m_discovery.Start(&CServerCore::UDPThreadFunc, this)) {
        case CWorkerThread::StartResult::eStarted:
            return true;
        case CWorkerThread::StartResult::eNoWakeUp:
            CVRLog::LogData("Discovery wake-up pipe not made" + ErrorSuffix(errno) +
                            ". Discovery is not working");
            m_discoverySocket.Reset();
            return true;
        case CWorkerThread::StartResult::eNoThread:
            break;
    }
    CVRLog::LogData("Failed to create UDP thread." + ErrorSuffix(errno));
    m_discoverySocket.Reset();
    return false;
}

void CServerCore::StopDiscoveryThread() {
    utils::CAutoLock lock(m_controlSection);
    m_discovery.Stop();
    m_discoverySocket.Reset();
}

bool CServerCore::DiscoveryFailureEnds(const char* call, int error) {
    CVRLog::LogData(std::string(call) +
                    " failed with error code . Error code: " + std::to_string(error));
    return m_discovery.WaitForStop(kFailurePauseMs) || GetServerState() == eServerStopped;
}

void CServerCore::DiscoveryLoop() {
    // Set before this thread was made and left alone until it has been
    // joined, so they are read without m_controlSection (which the joining
    // thread holds).
    const int socket = m_discoverySocket.Get();
    const int wakeFd = m_discovery.WakeFd();
    CResponseCreatorServer creator("UDP_conn");
    const CVRLog::CFloodScope untrusted(CVRLog::kUntrustedPeers);
    CSourceRateLimit answers{CSourceRateLimit::Limits()};
    // Logged once at the start and again after each answer: a datagram that
    // gets none costs no line, so a flood of them writes nothing.
    bool waitLogged = false;
    for (;;) {
        if (!waitLogged) {
            CVRLog::LogData("UDP Thread is waiting for packets...");
            waitLogged = true;
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR && DiscoveryFailureEnds("recvfrom()", errno)) {
                break;
            }
            continue;
        }
        if (fds[0].revents != 0) {
            break;  // StopDiscoveryThread
        }
        // One header's worth: a longer datagram is cut (the rest is not
        // looked at), a shorter one cannot be a request.
        char request[kFrameHeaderSize];
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = ::recvfrom(socket, request, sizeof request, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                DiscoveryFailureEnds("recvfrom()", errno)) {
                break;
            }
            continue;
        }
        if (got < static_cast<ssize_t>(kFrameHeaderSize)) {
            continue;
        }
        const FrameHeader header = DecodeFrameHeader(request);
        if (header.commandId != eDiscoveryRequest || header.bodyLength != 0 ||
            senderLength != sizeof sender || sender.sin_family != AF_INET) {
            continue;
        }
        bool firstRefusal = false;
        const CSourceRateLimit::Verdict verdict = answers.Admit(
            ntohl(sender.sin_addr.s_addr), CSourceRateLimit::Clock::now(), &firstRefusal);
        if (verdict != CSourceRateLimit::Verdict::eAnswer) {
            if (firstRefusal) {
                CVRLog::LogData(
                    verdict == CSourceRateLimit::Verdict::eSourceOverRate
                        ? "Discovery requests from " + SenderText(sender) +
                              " come faster than they are answered; the rest are not for now"
                        : std::string("Discovery requests come faster than they are answered; "
                                      "the rest are not for now"));
            }
            continue;
        }
        DiscoveryResponse answer;
        answer.serverId = GetServerID();
        answer.serverName = NameForReply(GetServerName());
        const std::vector<char> reply = creator.PrepareResponseBuffer(
            answer, StandardResponse(0), header.requestId, eDiscoveryResponse);
        if (reply.empty()) {
            continue;  // the framing logged why
        }
        CVRLog::LogData("UDP Thread is sending packet.");
        waitLogged = false;
        if (::sendto(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&sender),
                     senderLength) != static_cast<ssize_t>(reply.size()) &&
            DiscoveryFailureEnds("sendto()", errno)) {
            break;
        }
    }
    CVRLog::LogData("UDP thread is finished");
}
