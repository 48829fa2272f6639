/*
 * Finds the local user that owns the far end of a TCP connection by searching the kernel's socket
 * tables. FindLocalPeerUser reads the socket's peer and own addresses. FindPeerUserInSocketTable
 * then scans one table's text line by line. Both the socket addresses and the table's hex fields
 * become TableEndpoint values, so IPv4 and IPv6 entries compare alike. The first ESTABLISHED line
 * whose local endpoint is our peer and whose remote endpoint is our own address gives its uid
 * column. A malformed uid on that line ends the search with nothing.
 */
#include "server/detail/LocalPeerUser.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/TextHelpers.h"

namespace {

// An address in the IPv6 form (IPv4 as IPv4-mapped) with its port, so
// entries of either table compare with either kind of socket.
struct TableEndpoint {
    std::array<unsigned char, 16> address{};
    uint16_t port = 0;

    bool operator==(const TableEndpoint& other) const {
        return address == other.address && port == other.port;
    }
};

// The state word of an ESTABLISHED entry.
constexpr unsigned long kTcpEstablished = 1;

// The IPv4-mapped form: ten zero bytes, two 0xff bytes, then the four address bytes in the order
// they lie in memory.
void MapIpv4(const void* rawIpv4, TableEndpoint* endpoint) {
    endpoint->address.fill(0);
    endpoint->address[10] = 0xff;
    endpoint->address[11] = 0xff;
    std::memcpy(endpoint->address.data() + 12, rawIpv4, 4);
}

std::optional<TableEndpoint> EndpointOfSocketAddress(const sockaddr_storage& address) {
    TableEndpoint endpoint;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        MapIpv4(&v4->sin_addr, &endpoint);
        // Ports are turned into host order so they equal the table's port, which is printed as a
        // plain number.
        endpoint.port = ntohs(v4->sin_port);
        return endpoint;
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        std::memcpy(endpoint.address.data(), &v6->sin6_addr, 16);
        endpoint.port = ntohs(v6->sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

// At most 8 hex digits, so the value fits 32 bits; an empty text or one with a non-hex character
// is rejected. Example: "1F90" gives 8080.
bool ParseHexWord(const std::string& text, unsigned long* value) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    unsigned long result = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            return false;
        }
        result = result * 16 + static_cast<unsigned long>(digit);
    }
    *value = result;
    return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel
// prints each 32-bit word of the address as it lies in memory, read as a
// number of this machine's byte order, so writing the numbers back gives the
// address bytes.
std::optional<TableEndpoint> ParseTableEndpoint(const std::string& field) {
    const size_t colon = field.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string address = field.substr(0, colon);
    unsigned long port = 0;
    if (!ParseHexWord(field.substr(colon + 1), &port) || port > 0xffff) {
        return std::nullopt;
    }
    TableEndpoint endpoint;
    endpoint.port = static_cast<uint16_t>(port);
    // Example on a little-endian machine: "0100007F" is the number 0x0100007F. Its memory bytes
    // are 7F 00 00 01, which is 127.0.0.1.
    if (address.size() == 8) {
        unsigned long word = 0;
        if (!ParseHexWord(address, &word)) {
            return std::nullopt;
        }
        const uint32_t raw = static_cast<uint32_t>(word);
        MapIpv4(&raw, &endpoint);
        return endpoint;
    }
    if (address.size() == 32) {
        // Each 8-digit group is one 32-bit word, copied in this machine's byte order into its
        // four-byte slot.
        for (size_t i = 0; i < 4; ++i) {
            unsigned long word = 0;
            if (!ParseHexWord(address.substr(i * 8, 8), &word)) {
                return std::nullopt;
            }
            const uint32_t raw = static_cast<uint32_t>(word);
            std::memcpy(endpoint.address.data() + i * 4, &raw, 4);
        }
        return endpoint;
    }
    return std::nullopt;
}

// A missing or unreadable file gives an empty text, which matches no entry.
std::string ReadProcFile(const char* path) {
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<uid_t> FindPeerUserInSocketTable(std::string_view table,
                                               const sockaddr_storage& peer,
                                               const sockaddr_storage& self) {
    // The names are swapped on purpose: the peer's own table entry lists our peer address as its
    // local address and our address as its remote one.
    const std::optional<TableEndpoint> wantedLocal = EndpointOfSocketAddress(peer);
    const std::optional<TableEndpoint> wantedRemote = EndpointOfSocketAddress(self);
    if (!wantedLocal || !wantedRemote) {
        return std::nullopt;
    }
    std::istringstream lines{std::string(table)};
    std::string line;
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        std::string column;
        // Only the first eight columns, up to uid, are read; further fields on the line are
        // ignored.
        while (columns.size() < 8 && fields >> column) {
            columns.push_back(column);
        }
        unsigned long state = 0;
        if (columns.size() < 8 || !ParseHexWord(columns[3], &state) ||
            state != kTcpEstablished) {
            continue;  // the heading, a listener, a closing socket
        }
        const std::optional<TableEndpoint> local = ParseTableEndpoint(columns[1]);
        const std::optional<TableEndpoint> remote = ParseTableEndpoint(columns[2]);
        if (!local || !remote || !(*local == *wantedLocal) || !(*remote == *wantedRemote)) {
            continue;
        }
        const std::string& uidText = columns[7];
        // Capping the text at 10 decimal digits keeps stoull from going out of range. The next
        // check refuses values above uid_t's maximum.
        if (uidText.empty() || uidText.size() > 10 ||
            uidText.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const unsigned long long uid = std::stoull(uidText);
        if (uid > static_cast<unsigned long long>(static_cast<uid_t>(-1))) {
            return std::nullopt;
        }
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> FindLocalPeerUser(int socket) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    sockaddr_storage self{};
    socklen_t selfLength = sizeof self;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0) {
        return std::nullopt;
    }
    // A client's IPv6 socket reaching our IPv4 listener shows in the IPv6
    // table with IPv4-mapped addresses, so both tables are searched.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::optional<uid_t> found = FindPeerUserInSocketTable(ReadProcFile(path), peer, self);
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}
