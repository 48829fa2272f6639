#include "platform/AbstractSocketInstanceLock.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The application marker keeps the name apart from other programs'.
constexpr const char* kPrefix = "VORTAN Sync {8E4C7A1D-2B9F-4F63-A5D0-3C71E9B6F248} ";

// The real path of `folder`: its nearest existing ancestor resolved by the
// kernel, with the components below it appended as written. "." and ".."
// among those are applied by hand.
std::string RealFolderPath(const std::string& folder) {
    std::string rest;
    std::string head = folder;
    while (!head.empty() && head.back() == '/' && head.size() > 1) {
        head.pop_back();
    }
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(head.empty() ? "." : head.c_str(), resolved) != nullptr) {
            std::string path = resolved;
            size_t start = 0;
            while (start < rest.size()) {
                size_t end = rest.find('/', start);
                if (end == std::string::npos) {
                    end = rest.size();
                }
                const std::string part = rest.substr(start, end - start);
                start = end + 1;
                if (part.empty() || part == ".") {
                    continue;
                }
                if (part == "..") {
                    const size_t slash = path.rfind('/');
                    path.erase(slash == 0 ? 1 : slash);
                    continue;
                }
                if (path.back() != '/') {
                    path += '/';
                }
                path += part;
            }
            return path;
        }
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos) {
            rest = head + (rest.empty() ? "" : "/" + rest);
            head.clear();
        } else if (slash == 0) {
            rest = head.substr(1) + (rest.empty() ? "" : "/" + rest);
            head = "/";
        } else {
            rest = head.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
            head.erase(slash);
        }
    }
}

// 64-bit FNV-1a, twice with different offsets: the name must fit the
// 107 bytes of a socket address, and a clash needs both halves equal.
std::string Digest(const std::string& text) {
    uint64_t a = 14695981039346656037ull;
    uint64_t b = 0x9e3779b97f4a7c15ull;
    for (unsigned char c : text) {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 1099511628211ull;
    }
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return hex;
}

}  // namespace

CAbstractSocketInstanceLock::~CAbstractSocketInstanceLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string CAbstractSocketInstanceLock::LockName(const std::string& folder) {
    return kPrefix + Digest(RealFolderPath(folder));
}

bool CAbstractSocketInstanceLock::TryAcquire(const std::string& folder) {
    const std::string name = LockName(folder);
    if (m_fd >= 0) {
        return name == m_name;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte and is not NUL-terminated.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_name = name;
    return true;
}

}  // namespace platform
