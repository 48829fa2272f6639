#pragma once
// Hosts of the network that connect and never send a byte, and the phone
// that must get in meanwhile, for the tests of the running vortan-sync
// executable, each loopback address (127.0.x.y) standing for one host.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/UniqueFd.h"
#include "support/LoopbackSockets.h"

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
        quiet.socket = test_support::ConnectFromLoopback(
            quiet.source, m_port, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (quiet.socket.IsValid()) {  // else tried again at the next turn
            m_connects.fetch_add(1);
        }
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

// One phone from `source`: connects, hand-shakes, takes `pause` (as a
// phone does before it sends its authorisation), authorises with `pin`
// and uploads one photo. Empty when it got in; else the step that failed
// and its code.
inline std::string PhoneGetsIn(uint16_t port, const std::string& source, const std::wstring& name,
                               const std::string& mac, const std::string& pin,
                               std::chrono::milliseconds pause, const std::string& photo) {
    CDeviceTestClient phone;
    DeviceMessage reply;
    if (!phone.Connect(port, source)) {
        return "no connection";
    }
    if (!phone.Handshake(eConnSync, &reply)) {
        return "handshake not answered";
    }
    if (reply.code != 0) {
        return "handshake answered " + std::to_string(reply.code);
    }
    std::this_thread::sleep_for(pause);
    if (!phone.Authorise(name, mac, pin, &reply)) {
        return "authorisation not answered";
    }
    if (reply.code != 0) {
        return "authorisation answered " + std::to_string(reply.code);
    }
    const int uploaded = Upload(phone, "IMG_1.JPG", kPhotoFile, photo, Digest(photo));
    return uploaded == 0 ? std::string() : "upload answered " + std::to_string(uploaded);
}

}  // namespace end_to_end
