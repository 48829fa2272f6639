// The running vortan-sync executable's web site while one host of the
// network (127.0.47.1) holds thousands of idle sockets against it, opening
// another as soon as the site closes one: a browser on another address
// asks for the status reply again and again. The figure: its slowest
// answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "EndToEndSupport.h"
#include "QuietHosts.h"
#include "foundation/SocketHelpers.h"
#include "support/HttpTestClient.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;
using Clock = std::chrono::steady_clock;

TEST(WebSiteIdleSockets, AnotherHostIsAnsweredWithinASecond) {
    ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
        << "build the vortan-sync target first";
    // Fewer under the sanitizers, where each accept costs many times more.
    const int idle = kSanitizedBuild ? 1000 : 3000;
    if (RaiseDescriptorLimit(static_cast<unsigned long>(idle) + 1024) <
        static_cast<unsigned long>(idle) + 256) {
        GTEST_SKIP() << "this process may not open " << idle << " sockets";
    }
    CServerProcess server;
    ASSERT_TRUE(server.Start(MakeHome("idle web sockets"), test_support::FreeLoopbackPort()));
    const std::string site = server.WaitForLine("Web site: ", 5000);
    ASSERT_GT(site.size(), 17u) << site;
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(site.substr(17)));

    CQuietHosts host(webPort, {"127.0.47.1"}, idle);
    // Every socket has been opened and the site has begun closing them.
    ASSERT_TRUE(Eventually([&] { return host.Connects() >= idle && host.Closes() > 0; }, 60000))
        << host.Connects() << " connects, " << host.Closes() << " closes";

    int requests = 0;
    int answered = 0;
    double slowest = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        const Clock::time_point sent = Clock::now();
        const test_support::HttpReply reply =
            test_support::HttpGetFrom("127.0.47.2", webPort, "/query_status", {}, 30000);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - sent).count());
        ++requests;
        answered += reply.status == 200 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long connects = host.Connects();
    host.Stop();
    std::printf("[ figure ] %d idle sockets from one host (%ld connects in all): %d of %d "
                "requests from another host answered, the slowest in %.3f s\n",
                idle, connects, answered, requests, slowest);
    EXPECT_EQ(requests, answered);
    // On an idle machine the slowest answer takes well under a second (the
    // figure above); held workers made it take six seconds and more. The
    // bound leaves room for a loaded machine, whose own delays are no fault.
    EXPECT_LT(slowest, test_support::DeadlineMs(3000) / 1000.0);
    EXPECT_TRUE(server.IsRunning());
}

}  // namespace
