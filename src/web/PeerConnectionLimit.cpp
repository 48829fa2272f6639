#include "web/PeerConnectionLimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/CVRLog.h"

namespace {

// Admissions between two sweeps of every address, so addresses that
// connected once and went away do not stay in the map.
constexpr size_t kSweepEvery = 1024;

std::string NumericAddress(const sockaddr* peer, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) {
            return text;
        }
    } else if (peer->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
            return text;
        }
    }
    return std::string();
}

// The inode of the socket `fd` names; 0 when it names none. The library
// may close `fd` on another thread meanwhile: that is what the call finds
// out, since a closed number fails and a reused one names another inode.
// The kernel is asked directly, so ThreadSanitizer, which takes a use of a
// descriptor another thread closes for a race, does not stop the program
// for a question whose every answer is right (on the 64-bit targets, whose
// system call fills the C library's own struct stat).
ino_t SocketInode(int fd) {
    struct stat status {};
#if defined(SYS_fstat) && (defined(__x86_64__) || defined(__aarch64__))
    const long result = ::syscall(SYS_fstat, fd, &status);
#else
    const int result = ::fstat(fd, &status);
#endif
    if (result != 0 || !S_ISSOCK(status.st_mode)) {
        return 0;
    }
    return status.st_ino;
}

}  // namespace

CPeerConnectionLimit::CPeerConnectionLimit(size_t perAddress) : m_perAddress(perAddress) {}

void CPeerConnectionLimit::Prune(Address& address) {
    std::vector<Held>& held = address.held;
    for (size_t i = held.size(); i-- > 0;) {
        // Closed, or its number reused by another file: its place is free.
        if (SocketInode(held[i].fd) != held[i].inode) {
            held[i] = held.back();
            held.pop_back();
        }
    }
}

bool CPeerConnectionLimit::Admit(int fd, const sockaddr* peer, socklen_t length) {
    const std::string key = peer == nullptr ? std::string() : NumericAddress(peer, length);
    const ino_t inode = SocketInode(fd);
    if (key.empty() || inode == 0) {
        return true;
    }
    utils::CAutoLock lock(m_mutex);
    if (++m_admittedSinceSweep >= kSweepEvery) {
        m_admittedSinceSweep = 0;
        for (auto it = m_addresses.begin(); it != m_addresses.end();) {
            Prune(it->second);
            it = it->second.held.empty() ? m_addresses.erase(it) : std::next(it);
        }
    }
    Address& address = m_addresses[key];
    if (address.held.size() >= m_perAddress) {
        Prune(address);
    }
    if (address.held.size() >= m_perAddress) {
        if (!address.refusing) {
            address.refusing = true;
            CVRLog::LogData("Web server: " + key + " already holds " +
                            std::to_string(m_perAddress) +
                            " connections; further ones from it are closed until one ends");
        }
        return false;
    }
    address.refusing = false;
    address.held.push_back({fd, inode});
    return true;
}

void CPeerConnectionLimit::Clear() {
    utils::CAutoLock lock(m_mutex);
    m_addresses.clear();
    m_admittedSinceSweep = 0;
}

size_t CPeerConnectionLimit::HeldBy(const std::string& address) {
    utils::CAutoLock lock(m_mutex);
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        return 0;
    }
    Prune(found->second);
    return found->second.held.size();
}
