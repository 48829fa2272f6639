#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "foundation/CVRLog.h"
#include "support/Deadline.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// poll treats a negative timeout as waiting forever, so a deadline already passed is clamped to 0
// and poll returns at once.
int MillisecondsLeft(Clock::time_point deadline) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // After EINTR the remaining time is computed again, so a signal never extends the wait
        // past the deadline.
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return true;
        }
        // errno is only read when poll failed; a result of 0 is the deadline passing.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

utils::CUniqueFd ListenOnLoopback(sockaddr_in* address) {
    utils::CUniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    // sin_port stays zero from the value-initialisation above, which asks the kernel for any free
    // port; getsockname then writes the chosen port back into `address`.
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(*address);
    if (!listener.IsValid() ||
        ::bind(listener.Get(), reinterpret_cast<sockaddr*>(address), sizeof(*address)) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(address), &size) != 0) {
        return utils::CUniqueFd();
    }
    return listener;
}

utils::CUniqueFd ConnectFromLoopback(const std::string& source, uint16_t port, int type) {
    utils::CUniqueFd fd(::socket(AF_INET, type, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (!fd.IsValid() || ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        return utils::CUniqueFd();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal answer of a non-blocking stream socket, so it counts as success
    // here.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        return utils::CUniqueFd();
    }
    return fd;
}

utils::CUniqueFd NoDelaySocket() {
    utils::CUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.IsValid()) {
        const int one = 1;
        ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return socket;
}

bool MakeLoopbackPair(LoopbackPair* pair) {
    sockaddr_in address{};
    utils::CUniqueFd listener = ListenOnLoopback(&address);
    if (!listener.IsValid()) {
        ADD_FAILURE() << "listener: " << std::strerror(errno);
        return false;
    }
    utils::CUniqueFd client = NoDelaySocket();
    if (!client.IsValid() ||
        ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        return false;
    }
    // The listener closes on return; the accepted socket does not depend on it.
    utils::CUniqueFd server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!server.IsValid()) {
        ADD_FAILURE() << "accept: " << std::strerror(errno);
        return false;
    }
    pair->client = std::move(client);
    pair->server = std::move(server);
    return true;
}

bool SendAll(int fd, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test binary.
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A send that returns 0 also fails, so the loop cannot spin without progress.
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendAll(int fd, const std::vector<char>& bytes) {
    return SendAll(fd, bytes.data(), bytes.size());
}

std::vector<char> ReceiveUpTo(int fd, size_t length, int timeoutMs) {
    std::vector<char> bytes;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(DeadlineMs(timeoutMs));
    char piece[65536];
    while (bytes.size() < length) {
        pollfd entry{fd, POLLIN, 0};
        // A time-out or any poll failure, EINTR included, ends the read and returns the bytes
        // gathered so far.
        if (::poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) {
            break;
        }
        // Reads at most the buffer or what is still wanted: for a length of 100000, 65536 bytes
        // first, then at most 34464.
        const size_t want = std::min(sizeof(piece), length - bytes.size());
        const ssize_t got = ::recv(fd, piece, want, 0);
        // 0 is an orderly close by the peer and a negative result an error such as a reset; both
        // stop the read.
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), piece, piece + got);
    }
    return bytes;
}

bool WaitForPeerClose(int fd, int timeoutMs) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(DeadlineMs(timeoutMs));
    char piece[65536];
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // Incoming bytes are drained so the end of the stream can be reached; 0 (close) or an
        // error (reset) both count as the peer having gone.
        const ssize_t got = ::recv(fd, piece, sizeof(piece), 0);
        if (got <= 0) {
            return true;
        }
    }
}

std::vector<std::string> ReadLogLines() {
    std::vector<std::string> lines;
    // The log is opened again on each call, so lines written since the last call are included; a
    // missing file yields no lines.
    std::ifstream file(CVRLog::GetLogFileName());
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

size_t CountLogLinesContaining(const std::string& needle) {
    size_t count = 0;
    for (const std::string& line : ReadLogLines()) {
        // Each line counts once, however often `needle` occurs in it.
        if (line.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace test_support
