// The running vortan-sync executable's log while forty hosts (127.0.48.x)
// connect over and over and send a first message that is no handshake:
// once the burst is spent, the log grows no faster than its budget for
// peers not yet trusted, the summaries of what it left out included. The
// figure: the log's growth a second against the budget.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/UniqueFd.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 40;
// The budget the server's log keeps for peers not yet trusted.
constexpr double kBytesPerSecond = 8 * 1024;

unsigned long long FileBytes(const fs::path& file) {
    boost::system::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

// Connects from `source`, sends a frame header no handshake has, closes.
void RefusedConnect(uint16_t port, const std::string& source) {
    const utils::CUniqueFd fd =
        test_support::ConnectFromLoopback(source, port, SOCK_STREAM | SOCK_CLOEXEC);
    if (!fd.IsValid()) {
        return;
    }
    const char garbage[16] = {0x7f, 0x7f, 0x7f, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    (void)::send(fd.Get(), garbage, sizeof garbage, MSG_NOSIGNAL);
    char byte;
    (void)::recv(fd.Get(), &byte, 1, 0);  // until the server closes it
}

TEST(LogFloodSummary, TheLogKeepsToItsBudgetSummariesIncluded) {
    ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
        << "build the vortan-sync target first";
    const std::string home = MakeHome("log flood summary");
    CServerProcess server;
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    const fs::path log = fs::path(home) / "VOZorerAvodAra.log";

    std::atomic<bool> stop{false};
    std::atomic<long> connects{0};
    std::vector<std::thread> hosts;
    for (int lane = 0; lane < 4; ++lane) {
        hosts.emplace_back([&, lane] {
            for (int i = lane; !stop.load(); i = (i + 4) % kHosts) {
                RefusedConnect(server.Port(), "127.0.48." + std::to_string(1 + i));
                connects.fetch_add(1);
            }
        });
    }
    // The burst is spent once the first summary is written.
    const bool summarised = Eventually(
        [&] { return ReadFile(log).find("Log flood: ") != std::string::npos; }, 60000);
    const Clock::time_point start = Clock::now();
    const unsigned long long before = FileBytes(log);
    const long connectsBefore = connects.load();
    if (summarised) {
        std::this_thread::sleep_for(std::chrono::seconds(6));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const unsigned long long grown = FileBytes(log) - before;
    const long flooded = connects.load() - connectsBefore;
    stop.store(true);
    for (std::thread& host : hosts) {
        host.join();
    }
    ASSERT_TRUE(summarised) << "the flood never spent the log's burst";

    const std::string text = ReadFile(log);
    size_t summaries = 0;
    for (size_t at = text.find("Log flood: "); at != std::string::npos;
         at = text.find("Log flood: ", at + 1)) {
        ++summaries;
    }
    std::printf("[ figure ] %ld refused connects from %d hosts in %.1f s: the log grew %.0f "
                "bytes a second (budget %.0f), %zu summaries in all\n",
                flooded, kHosts, seconds, grown / seconds, kBytesPerSecond, summaries);
    // The budget a second for the window, and a second's worth more for
    // what the budget held as the window opened and for lines on their way
    // to the file as it closed.
    EXPECT_LE(static_cast<double>(grown), kBytesPerSecond * (seconds + 1) + 1024);
    EXPECT_TRUE(server.IsRunning());
}

}  // namespace
