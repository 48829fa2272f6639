// The executable's options.

#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace {

// Table-driven: each case gives the arguments after the program name, whether parsing must
// succeed, and the port, loopback flag and web port expected when it does.
TEST(ParseCommandLine, AcceptsPortsAndLoopbackOnly) {
    struct Case {
        std::vector<const char*> args;  // after the program name
        bool ok;
        unsigned port;
        bool loopback;
        // Defaults to 0, so cases that pass no --web-port expect none to be set.
        unsigned webPort = 0;
    };
    const Case kCases[] = {
        {{}, true, 0, false},
        {{"--port", "33601"}, true, 33601, false},
        {{"--loopback", "--port", "1"}, true, 1, true},
        {{"--port", "65535", "--loopback"}, true, 65535, true},
        {{"--port", "65536"}, false, 0, false},
        {{"--port", "0"}, false, 0, false},
        {{"--port", "-1"}, false, 0, false},
        {{"--port", "12a"}, false, 0, false},
        {{"--port", ""}, false, 0, false},
        {{"--port", "0000033600"}, false, 0, false},  // too long to be a port
        {{"--port"}, false, 0, false},
        {{"--verbose"}, false, 0, false},
        {{"33600"}, false, 0, false},
        {{"--web-port", "8090", "--port", "2"}, true, 2, false, 8090},
        {{"--web-port", "0"}, false, 0, false},
        {{"--web-port"}, false, 0, false},
    };
    for (const Case& c : kCases) {
        // The program name goes first because ParseCommandLine takes the whole argc/argv pair, as
        // main receives it.
        std::vector<const char*> argv{"vortan-sync"};
        std::string trace;
        for (const char* arg : c.args) {
            argv.push_back(arg);
            trace += std::string(arg) + " ";
        }
        // The joined arguments label any failure, so the failing case can be found in the loop.
        SCOPED_TRACE(trace);
        std::string error;
        const std::optional<AppOptions> options =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
        // ASSERT ends the test before an empty optional could be dereferenced below.
        ASSERT_EQ(c.ok, options.has_value());
        if (c.ok) {
            EXPECT_EQ(c.port, options->port);
            EXPECT_EQ(c.loopback, options->loopbackOnly);
            EXPECT_EQ(c.webPort, options->webPort);
        } else {
            // Every rejected case must also explain itself through the error string.
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
