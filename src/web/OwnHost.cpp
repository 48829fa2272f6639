/*
 * Decides whether a request's Host value names this machine. ParseHostHeader splits and checks the
 * text and lower-cases the name. IsOwnHost then fills in the scheme's default port, compares it
 * with the site's, and tries the name as "localhost", an address of a local interface, or the host
 * name. Only IsInterfaceAddress asks the system for its interface list, once per call, and nothing
 * is cached between calls.
 */
#include "web/OwnHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// 1 to 65535 written in decimal digits only.
bool ParsePort(const std::string& digits, unsigned* port) {
    // More than five digits is refused before any arithmetic, so the value cannot overflow;
    // "08084" still reads as 8084, while "0" and "65536" fail.
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

// Whether `name` is the address literal of one of this machine's
// interfaces: dotted IPv4, or IPv6 when it was bracketed.
bool IsInterfaceAddress(const std::string& name, bool bracketed) {
    const int family = bracketed ? AF_INET6 : AF_INET;
    unsigned char wanted[sizeof(in6_addr)] = {};
    if (::inet_pton(family, name.c_str(), wanted) != 1) {
        return false;
    }
    // The loopback addresses are always this machine's; asking the
    // interfaces costs a netlink round trip, which most requests (the
    // menu opens the site at 127.0.0.1) are spared.
    if ((!bracketed && name == "127.0.0.1") || (bracketed && name == "::1")) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    // The list is freed on every return from here on.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, &::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        if (address == nullptr || address->sa_family != family) {
            continue;
        }
        const void* bytes =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
        if (std::memcmp(bytes, wanted, family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr)) == 0) {
            return true;
        }
    }
    return false;
}

bool IsThisHostName(const std::string& name) {
    char buffer[256] = {};
    // One byte is kept back and the buffer starts zeroed, so the name is NUL-terminated even when
    // the system cuts it short.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        return false;
    }
    const std::string own = LowerAscii(buffer);
    // A host named "Box" matches "box" and "box.local"; `name` was already lower-cased by
    // ParseHostHeader.
    return name == own || name == own + ".local";
}

}  // namespace

std::optional<HostHeader> ParseHostHeader(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F) {
            return std::nullopt;
        }
    }
    HostHeader host;
    std::string rest;
    if (value[0] == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host.name = value.substr(1, close - 1);
        host.bracketed = true;
        rest = value.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            return std::nullopt;
        }
    } else {
        // Without brackets the first ':' ends the name, so "h:80:1" leaves ":80:1", whose port
        // then fails at the second ':'.
        const size_t colon = value.find(':');
        host.name = value.substr(0, colon);
        if (colon != std::string::npos) {
            rest = value.substr(colon);
        }
    }
    if (host.name.empty() || host.name.find_first_of("[]") != std::string::npos) {
        return std::nullopt;
    }
    // `rest` is empty or ':' and the port; a second ':' is no digit.
    if (!rest.empty() && !ParsePort(rest.substr(1), &host.port)) {
        return std::nullopt;
    }
    host.name = LowerAscii(host.name);
    return host;
}

bool IsOwnHost(const std::string& value, unsigned sitePort, bool tls) {
    const std::optional<HostHeader> host = ParseHostHeader(value);
    if (!host) {
        return false;
    }
    // With site port 8084 and no TLS, a bare "localhost" stands for port 80 and is refused, while
    // "localhost:8084" passes.
    const unsigned port = host->port != 0 ? host->port : (tls ? 443u : 80u);
    if (port != sitePort) {
        return false;
    }
    if (host->bracketed) {
        return IsInterfaceAddress(host->name, true);
    }
    return host->name == "localhost" || IsInterfaceAddress(host->name, false) ||
           IsThisHostName(host->name);
}
