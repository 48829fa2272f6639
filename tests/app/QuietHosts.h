#pragma once
// Hosts of the network that connect and never send a byte, for the tests
// of the running vortan-sync executable, each loopback address (127.0.x.y)
// standing for one host.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UniqueFd.h"

namespace end_to_end {

// Quiet hosts, all driven by one thread and one poll(): `perHost` sockets
// from each of the `hosts` addresses, each reopened as soon as the server
// closes it, none ever sending a byte. Stopped and joined by Stop or the
// destructor.
class CQuietHosts {
public:
    CQuietHosts(uint16_t port, const std::vector<std::string>& hosts, int perHost)
        : m_port(port) {
        for (const std::string& host : hosts) {
            for (int i = 0; i < perHost; ++i) {
                m_sockets.push_back({host, utils::CUniqueFd(), false});
            }
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~CQuietHosts() { Stop(); }
    CQuietHosts(const CQuietHosts&) = delete;
    CQuietHosts& operator=(const CQuietHosts&) = delete;

    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_sockets.clear();
    }
    long Connects() const { return m_connects.load(); }
    long Closes() const { return m_closes.load(); }

private:
    struct Quiet {
        std::string source;
        utils::CUniqueFd socket;
        bool connected;
    };

    void Open(Quiet& quiet) {
        quiet.connected = false;
        quiet.socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        (void)::inet_pton(AF_INET, quiet.source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!quiet.socket.IsValid() ||
            ::bind(quiet.socket.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(quiet.socket.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            quiet.socket.Reset();  // tried again at the next turn
            return;
        }
        m_connects.fetch_add(1);
    }

    void Run() {
        std::vector<pollfd> fds;
        while (!m_stop.load()) {
            fds.clear();
            for (Quiet& quiet : m_sockets) {
                if (!quiet.socket.IsValid()) {
                    Open(quiet);
                }
                const short events =
                    quiet.connected ? static_cast<short>(POLLIN | POLLRDHUP) : POLLOUT;
                fds.push_back({quiet.socket.Get(), events, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                Quiet& quiet = m_sockets[i];
                const short revents = fds[i].revents;
                if (revents == 0) {
                    continue;
                }
                if (!quiet.connected && (revents & (POLLERR | POLLHUP)) == 0) {
                    quiet.connected = true;
                    continue;
                }
                // The server closed it (or it never got through): again.
                quiet.socket.Reset();
                m_closes.fetch_add(1);
            }
        }
    }

    const uint16_t m_port;
    std::vector<Quiet> m_sockets;  // the thread's own while it runs
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_connects{0};
    std::atomic<long> m_closes{0};
    std::thread m_thread;
};

}  // namespace end_to_end
