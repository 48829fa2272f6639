// Hostile hosts of the network against the running vortan-sync executable,
// each loopback address (127.0.x.y) standing for one host: forty hosts that
// hand-shake over and over while phones pair, authorise and upload, and
// forty that flood discovery. Each case prints its figure.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "QuietHosts.h"
#include "foundation/UniqueFd.h"
#include "protocol/FrameHeader.h"
#include "server/SourceRateLimit.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using Clock = std::chrono::steady_clock;

constexpr int kHostileHosts = 40;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned long long LogBytes(const std::string& home) {
    unsigned long long total = 0;
    for (const char* name : {"VOZorerAvodAra.log", "VOZorerAvodAra.log.1"}) {
        boost::system::error_code error;
        const auto size = fs::file_size(home + name, error);
        total += error ? 0 : size;
    }
    return total;
}

// A host that hand-shakes back to back as fast as the server answers,
// keeping its last four connections open and never authorising.
class CChurningHost {
public:
    CChurningHost(uint16_t port, std::string source)
        : m_port(port), m_source(std::move(source)), m_thread([this] { Run(); }) {}
    ~CChurningHost() { Stop(); }
    CChurningHost(const CChurningHost&) = delete;
    CChurningHost& operator=(const CChurningHost&) = delete;

    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    long Handshakes() const { return m_handshakes.load(); }

private:
    void Run() {
        std::unique_ptr<CDeviceTestClient> held[4];
        for (size_t next = 0; !m_stop.load(); next = (next + 1) % 4) {
            held[next] = std::make_unique<CDeviceTestClient>(1000);
            DeviceMessage reply;
            if (!held[next]->Connect(m_port, m_source)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (held[next]->Handshake(eConnSync, &reply) && reply.code == 0) {
                m_handshakes.fetch_add(1);
            }
        }
    }

    const uint16_t m_port;
    const std::string m_source;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_handshakes{0};
    std::thread m_thread;
};

// A phone takes about this long between its handshake and its
// authorisation.
constexpr std::chrono::milliseconds kPhonePause{200};

class HostileHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
        m_home = MakeHome("hosts");
        ASSERT_TRUE(m_server.Start(m_home, test_support::FreeLoopbackPort()));
    }

    std::string m_home;
    CServerProcess m_server;
};

TEST_F(HostileHostsTest, PhonesPairAuthoriseAndUploadWhileFortyHostsChurnHandshakes) {
    constexpr int kPhones = 20;
    struct Phone {
        std::wstring name;
        std::string mac;
        bool paired;
    };
    std::vector<Phone> phones;
    for (int i = 0; i < kPhones; ++i) {
        phones.push_back({L"Phone " + std::to_wstring(i),
                          "02:00:00:00:24:" + std::to_string(10 + i), i % 2 == 0});
    }
    // Half of them paired before the churn starts.
    for (const Phone& phone : phones) {
        if (phone.paired) {
            CDeviceTestClient device;
            ASSERT_EQ(0, Pair(device, m_server.Port(), phone.name, phone.mac, m_server.Pin()));
        }
    }

    std::vector<std::unique_ptr<CChurningHost>> hosts;
    for (int i = 0; i < kHostileHosts; ++i) {
        hosts.push_back(std::make_unique<CChurningHost>(
            m_server.Port(), "127.0.24." + std::to_string(1 + i)));
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the churn at full speed

    // The phones arrive one every 100 ms, so several are on their way at once.
    std::vector<std::string> refusals(kPhones);  // one writer each
    std::vector<std::thread> lanes;
    for (int i = 0; i < kPhones; ++i) {
        lanes.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
            const Phone& phone = phones[static_cast<size_t>(i)];
            const std::string source = "127.0.25." + std::to_string(1 + i);
            const std::string pin = phone.paired ? std::string() : m_server.Pin();
            refusals[static_cast<size_t>(i)] =
                PhoneGetsIn(m_server.Port(), source, phone.name, phone.mac, pin, kPhonePause,
                            Pattern(4096, static_cast<unsigned>(i)));
        });
    }
    for (std::thread& lane : lanes) {
        lane.join();
    }
    const double seconds = SecondsSince(start);
    const int admittedCount = static_cast<int>(std::count(refusals.begin(), refusals.end(), ""));
    long handshakes = 0;
    for (auto& host : hosts) {
        host->Stop();
        handshakes += host->Handshakes();
    }
    std::printf("[ figure ] %d of %d phones (half paired, half new) authorised and uploaded "
                "while %d hosts hand-shook %ld times in %.1f s (%.0f a second)\n",
                admittedCount, kPhones, kHostileHosts, handshakes, seconds,
                handshakes / seconds);
    for (int i = 0; i < kPhones; ++i) {
        if (!refusals[static_cast<size_t>(i)].empty()) {
            std::printf("  phone %d (%s): %s\n", i, phones[static_cast<size_t>(i)].paired ? "paired" : "new",
                        refusals[static_cast<size_t>(i)].c_str());
        }
    }
    EXPECT_GE(admittedCount, 19);
    // The churn ran at full speed all along, not a trickle.
    EXPECT_GT(handshakes, 10 * kPhones);
    for (int i = 0; i < kPhones; ++i) {
        SCOPED_TRACE(i);
        if (!refusals[static_cast<size_t>(i)].empty()) {
            continue;
        }
        EXPECT_EQ(Pattern(4096, static_cast<unsigned>(i)),
                  ReadFile(Storage(m_home) / utf16_to_utf8(phones[static_cast<size_t>(i)].name) /
                           "Photo" / "IMG_1.JPG"));
    }
    EXPECT_TRUE(m_server.IsRunning());
}

// A UDP socket bound to one loopback source address, connected to the
// server's discovery port.
utils::CUniqueFd DiscoverySocket(const std::string& source, uint16_t port) {
    return test_support::ConnectFromLoopback(source, port,
                                             SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// Reads every datagram waiting on `fd`; the bytes of each go to `sizes`.
void Drain(int fd, std::vector<size_t>* sizes) {
    char datagram[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, datagram, sizeof datagram, 0);
        if (got < 0) {
            return;
        }
        sizes->push_back(static_cast<size_t>(got));
    }
}

TEST_F(HostileHostsTest, DiscoveryFloodGetsFewAnswersAndFewLogLines) {
    std::vector<utils::CUniqueFd> sources;
    for (int i = 0; i < kHostileHosts; ++i) {
        sources.push_back(DiscoverySocket("127.0.26." + std::to_string(1 + i), m_server.Port()));
        ASSERT_TRUE(sources.back().IsValid()) << i;
    }
    std::vector<char> request(kFrameHeaderSize);
    WriteHeader(request.data(), 0, 0, eDiscoveryRequest, 5);

    const unsigned long long logBefore = LogBytes(m_home);
    std::vector<std::vector<size_t>> answers(sources.size());
    constexpr int kDatagrams = 20000;
    int sent = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kDatagrams; ++i) {
        const size_t at = static_cast<size_t>(i) % sources.size();
        if (::send(sources[at].Get(), request.data(), request.size(), 0) ==
            static_cast<ssize_t>(request.size())) {
            ++sent;
        }
        if (at == 0) {
            for (size_t s = 0; s < sources.size(); ++s) {
                Drain(sources[s].Get(), &answers[s]);
            }
        }
    }
    // What the server still answers after the flood arrives meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t total = 0;
    size_t most = 0;
    size_t largest = 0;
    for (size_t s = 0; s < sources.size(); ++s) {
        Drain(sources[s].Get(), &answers[s]);
        total += answers[s].size();
        most = std::max(most, answers[s].size());
        for (const size_t bytes : answers[s]) {
            largest = std::max(largest, bytes);
        }
    }
    const double seconds = SecondsSince(start);
    const unsigned long long logged = LogBytes(m_home) - logBefore;
    std::printf("[ figure ] %d discovery requests from %d hosts in %.2f s: %zu answered "
                "(at most %zu to one host, largest %zu bytes), log grew %llu bytes\n",
                sent, kHostileHosts, seconds, total, most, largest, logged);

    const CSourceRateLimit::Limits limits;
    EXPECT_LE(static_cast<double>(total), limits.totalBurst + limits.totalPerSecond * seconds + 1);
    EXPECT_LE(static_cast<double>(most),
              limits.perSourceBurst + limits.perSourcePerSecond * seconds + 1);
    EXPECT_LT(largest, 1500u);  // one datagram on any network
    // The log's budget for untrusted peers: a 64 KiB burst, then 8 KiB a
    // second, plus its summaries.
    EXPECT_LT(logged, 64 * 1024 + 8 * 1024 * seconds + 4096);

    // A phone asking afterwards is answered.
    CDeviceTestClient phone;
    DeviceMessage reply;
    ASSERT_TRUE(phone.Discover(m_server.Port(), 9, &reply));
    EXPECT_EQ(eDiscoveryResponse, reply.commandId);
    EXPECT_EQ(9, reply.requestId);
    EXPECT_TRUE(m_server.IsRunning());
}

}  // namespace
