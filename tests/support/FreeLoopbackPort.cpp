#include "support/FreeLoopbackPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include "foundation/UniqueFd.h"

namespace test_support {

namespace {

// The lowest port the kernel hands to outgoing connections.
unsigned FirstOutgoingPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    unsigned high = 0;
    if (range >> low >> high && low > 0) {
        return low;
    }
    return 32768;
}

// Binds the port on every address with the given socket type; no
// SO_REUSEADDR, so a port still held in any state is refused.
bool CanBindEverywhere(unsigned port, int type) {
    utils::CUniqueFd probe(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return probe.IsValid() &&
           ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// What binding port 0 on loopback gives: a port from the outgoing range.
unsigned KernelChosenPort() {
    utils::CUniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!probe.IsValid() ||
        ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 0;
    }
    socklen_t length = sizeof address;
    if (::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace

unsigned FreeLoopbackPort() {
    constexpr unsigned kLowest = 10000;
    const unsigned end = FirstOutgoingPort();
    if (end > kLowest + 1000) {
        // Seeded per process and per call, so suites started together do
        // not walk the same sequence.
        std::mt19937 pick(static_cast<unsigned>(::getpid()) ^
                          static_cast<unsigned>(
                              std::chrono::steady_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<unsigned> ports(kLowest, end - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const unsigned port = ports(pick);
            if (CanBindEverywhere(port, SOCK_STREAM) && CanBindEverywhere(port, SOCK_DGRAM)) {
                return port;
            }
        }
    }
    return KernelChosenPort();
}

}  // namespace test_support
