// Hosts of the network that connect to the running vortan-sync executable
// and never send a first message, each loopback address (127.0.x.y)
// standing for one host: each holds its sockets open and opens another as
// soon as the server closes one, while new phones pair and upload. The
// figure: phones admitted of those that tried, for each number of hosts.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "QuietHosts.h"
#include "foundation/SocketHelpers.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using Clock = std::chrono::steady_clock;

// The address of quiet host `host`: 127.0.46.1 onwards, 250 to a block.
std::string QuietAddress(int host) {
    return "127.0." + std::to_string(46 + host / 250) + "." + std::to_string(1 + host % 250);
}

TEST(QuietSockets, PhonesGetInWhileManyHostsHoldQuietSockets) {
    ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
        << "build the vortan-sync target first";
    struct Row {
        int hosts;
        int perHost;
        bool underSanitizers;
    };
    // The last row wants more sockets than the server has places (1,024),
    // so the places are full and the quiet ones give way at random. Under
    // the sanitizers, where every connect costs many times more, the rows
    // of 1,000 hosts and more are left out.
    const Row kRows[] = {{64, 1, true}, {300, 1, true}, {1000, 1, false}, {600, 2, false}};
    constexpr int kPhones = 14;
    // This process holds every quiet socket too.
    const unsigned long descriptors = RaiseDescriptorLimit(4096);

    CServerProcess server;
    const std::string home = MakeHome("quiet sockets");
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    int row = 0;
    for (const Row& r : kRows) {
        ++row;
        SCOPED_TRACE(r.hosts);
        const int sockets = r.hosts * r.perHost;
        if (kSanitizedBuild && !r.underSanitizers) {
            std::printf("[ figure ] %d hosts holding %d quiet socket(s) each: left out under "
                        "the sanitizers\n",
                        r.hosts, r.perHost);
            continue;
        }
        if (descriptors < static_cast<unsigned long>(sockets) + 256) {
            std::printf("[ figure ] %d hosts holding %d quiet socket(s) each: left out, this "
                        "process may open only %lu descriptors\n",
                        r.hosts, r.perHost, descriptors);
            continue;
        }
        const Clock::time_point attackStart = Clock::now();
        std::vector<std::string> hosts;
        for (int host = 0; host < r.hosts; ++host) {
            hosts.push_back(QuietAddress(host));
        }
        CQuietHosts quiet(server.Port(), hosts, r.perHost);
        // Every host has opened its sockets and the server has begun closing
        // them: the attack runs at its steady pace.
        ASSERT_TRUE(Eventually([&] { return quiet.Closes() >= sockets; }, 60000))
            << quiet.Connects() << " connects, " << quiet.Closes() << " closes";

        // The phones arrive 50 ms apart, so several are on their way at once.
        std::vector<std::string> refusals(kPhones);  // one writer each
        std::vector<std::thread> lanes;
        for (int i = 0; i < kPhones; ++i) {
            lanes.emplace_back([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
                const std::string mac =
                    "02:00:00:46:" + std::to_string(10 + row) + ":" + std::to_string(10 + i);
                refusals[static_cast<size_t>(i)] = PhoneGetsIn(
                    server.Port(), "127.0.45." + std::to_string(10 * row + i),
                    L"Quiet " + std::to_wstring(row) + L"." + std::to_wstring(i), mac,
                    server.Pin(), std::chrono::milliseconds(0),
                    Pattern(2048, static_cast<unsigned>(i)));
            });
        }
        for (std::thread& lane : lanes) {
            lane.join();
        }
        const double seconds =
            std::chrono::duration<double>(Clock::now() - attackStart).count();
        const long connects = quiet.Connects();
        quiet.Stop();
        const int admitted = static_cast<int>(std::count(refusals.begin(), refusals.end(), ""));
        std::printf("[ figure ] %d of %d phones admitted while %d hosts held %d quiet "
                    "socket(s) each (%.0f connects a second over %.1f s)\n",
                    admitted, kPhones, r.hosts, r.perHost, connects / seconds, seconds);
        for (int i = 0; i < kPhones; ++i) {
            if (!refusals[static_cast<size_t>(i)].empty()) {
                std::printf("  phone %d: %s\n", i, refusals[static_cast<size_t>(i)].c_str());
            }
        }
        EXPECT_EQ(kPhones, admitted);
        ASSERT_TRUE(server.IsRunning());
    }
}

}  // namespace
