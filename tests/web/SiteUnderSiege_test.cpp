// The site stays usable while one host holds sockets open against it: idle
// connects that never send a byte and slow-drip keepers that send a request
// head a byte at a time and never end it. The besieger reopens every socket
// the site closes, so the pressure holds for the whole run; meanwhile a
// browser on another address asks for the status reply again and again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "web/WebServerTestSupport.h"

namespace {

using SiegeClock = std::chrono::steady_clock;
using web_test::HttpReply;
using web_test::WebServerTest;

// Holds `idle` silent sockets and `drips` slow-drip sockets from one source
// address against a port, each reopened when the site closes it. One
// thread of its own, stopped and joined by Stop or the destructor.
class CBesieger {
public:
    CBesieger(uint16_t port, std::string source, int idle, int drips)
        : m_port(port), m_source(std::move(source)), m_idle(idle), m_drips(drips) {}
    ~CBesieger() { Stop(); }
    CBesieger(const CBesieger&) = delete;
    CBesieger& operator=(const CBesieger&) = delete;

    void Start() { m_thread = std::thread([this] { Run(); }); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Sockets open at the moment, and how many the site has closed so far.
    int Open() const { return m_open; }
    int Closed() const { return m_closed; }

private:
    struct Held {
        utils::CUniqueFd fd;
        bool drips = false;
        SiegeClock::time_point nextByte;
    };

    utils::CUniqueFd Connect() const {
        utils::CUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in source{};
        source.sin_family = AF_INET;
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(m_port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!fd.IsValid() || ::inet_pton(AF_INET, m_source.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            return utils::CUniqueFd();
        }
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
            errno != EINPROGRESS) {
            return utils::CUniqueFd();
        }
        return fd;
    }

    void Run() {
        // A head that never ends: the first line, then one header line after
        // another, a byte every 200 ms.
        const std::string drip = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: " + std::string(4000, 'a');
        std::vector<Held> held(static_cast<size_t>(m_idle + m_drips));
        std::vector<size_t> sent(held.size(), 0);
        for (size_t i = 0; i < held.size(); ++i) {
            held[i].drips = i >= static_cast<size_t>(m_idle);
        }
        while (!m_stop) {
            const SiegeClock::time_point now = SiegeClock::now();
            std::vector<pollfd> polled;
            int open = 0;
            for (size_t i = 0; i < held.size(); ++i) {
                Held& h = held[i];
                if (!h.fd.IsValid()) {
                    h.fd = Connect();
                    h.nextByte = now;
                    sent[i] = 0;
                }
                if (!h.fd.IsValid()) {
                    continue;
                }
                ++open;
                if (h.drips && now >= h.nextByte && sent[i] < drip.size()) {
                    if (::send(h.fd.Get(), drip.data() + sent[i], 1, MSG_NOSIGNAL) == 1) {
                        ++sent[i];
                    }
                    h.nextByte = now + std::chrono::milliseconds(200);
                }
                polled.push_back({h.fd.Get(), POLLIN, 0});
            }
            m_open = open;
            (void)::poll(polled.data(), polled.size(), 20);
            for (const pollfd& p : polled) {
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) {
                    continue;  // an error reply; the close follows
                }
                for (Held& h : held) {
                    if (h.fd.Get() == p.fd) {
                        h.fd.Reset();
                        ++m_closed;
                    }
                }
            }
        }
    }

    const uint16_t m_port;
    const std::string m_source;
    const int m_idle;
    const int m_drips;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_open{0};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

TEST_F(WebServerTest, AnswersAnotherHostWhileOneHoldsIdleAndSlowDripSockets) {
    constexpr int kIdle = 200;
    constexpr int kDrips = 30;
    CBesieger besieger(m_port, "127.0.0.2", kIdle, kDrips);
    besieger.Start();
    // Until every socket is open, and then long enough for the site to
    // close and the besieger to reopen all of them at least twice.
    const SiegeClock::time_point opened = SiegeClock::now() + std::chrono::seconds(5);
    while (besieger.Open() < kIdle + kDrips && SiegeClock::now() < opened) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int openAtStart = besieger.Open();

    const SiegeClock::time_point end = SiegeClock::now() + std::chrono::seconds(7);
    int answered = 0;
    int requests = 0;
    double slowest = 0;
    while (SiegeClock::now() < end) {
        const SiegeClock::time_point sent = SiegeClock::now();
        const HttpReply reply = test_support::HttpGetFrom("127.0.0.3", m_port, "/query_status", {}, 5000);
        const double seconds = std::chrono::duration<double>(SiegeClock::now() - sent).count();
        ++requests;
        answered += reply.status == 200 ? 1 : 0;
        slowest = std::max(slowest, seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int openAtEnd = besieger.Open();
    besieger.Stop();
    std::printf("%d idle and %d slow-drip sockets from one host (%d open at the start, %d at "
                "the end, %d closed by the site and reopened): %d of %d requests from another "
                "host answered, the slowest in %.3f s\n",
                kIdle, kDrips, openAtStart, openAtEnd, besieger.Closed(), answered, requests, slowest);
    EXPECT_EQ(kIdle + kDrips, openAtStart);
    EXPECT_EQ(requests, answered);
    EXPECT_LT(slowest, 2.0);
}

}  // namespace
