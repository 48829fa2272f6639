// Replies per second of the web site: wrk against "/query_status" (the
// status reply, made by the server for every request) and against a static
// file of about the same size (sent by the library from the site folder),
// in the same run, rounds alternating. Prints for each side the whole
// replies per second, latency, wrk's error counts and the server's CPU
// time per reply (the web server runs in this process; wrk in its own),
// then two ratios status / static: of the replies per second (the figure
// compared with its goal) and of the CPU time per reply.
//
// Both replies end with a close (the site keeps no connection open). The
// status reply's head carries no length, so wrk knows its end only by the
// close: it counts a socket "read" error for every such reply, though the
// reply came whole, and each connection waits for the close before its
// next request. A Lua hook counts the replies that arrived whole (status
// 200) apart from wrk's counters; that count is what the rates are made of.
//
// Usage: bench_web [--seconds N] [--connections N] [--threads N] [--rounds N]
//        (defaults 10, 50, 2, 2). Needs wrk on the PATH.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include <boost/filesystem.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "support/BenchHome.h"
#include "support/HttpTestClient.h"
#include "support/ServerProcess.h"
#include "web/CHttpServer.h"
#include "web/WebPages.h"

namespace fs = boost::filesystem;

namespace {

struct Options {
    int seconds = 10;
    int connections = 50;
    int threads = 2;
    int rounds = 2;
};

const char kCounterScript[] = R"(
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) whole = 0; other = 0 end
function response(status, headers, body)
  if status == 200 then whole = whole + 1 else other = other + 1 end
end
function done(summary, latency, requests)
  local w, o = 0, 0
  for _, t in ipairs(threads) do w = w + t:get("whole"); o = o + t:get("other") end
  io.write(string.format("WHOLE %d OTHER %d\n", w, o))
end
)";

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;  // of this process, the web server's, during the run
    double whole = 0;
    double other = 0;
    double wrkRate = 0;
    std::string latencyAverage;
    std::string latency50;
    std::string latency99;
    std::string errors = "none";
};

std::string Run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Microseconds of server CPU per whole reply.
double CpuPerReply(const Figures& f) {
    return f.whole > 0 ? f.cpuSeconds * 1e6 / f.whole : 0.0;
}

std::string Match(const std::string& text, const std::string& pattern) {
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string();
}

Figures Wrk(const Options& options, const std::string& script, const std::string& url,
            const std::string& header) {
    const std::string command = "wrk --latency -t" + std::to_string(options.threads) + " -c" +
                                std::to_string(options.connections) + " -d" +
                                std::to_string(options.seconds) + "s -s '" + script + "'" +
                                (header.empty() ? "" : " -H '" + header + "'") + " '" + url +
                                "' 2>&1";
    const double cpuBefore = ProcessCpuSeconds();
    const std::string output = Run(command);
    Figures figures;
    figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    figures.seconds = options.seconds;
    figures.whole = std::atof(Match(output, R"(WHOLE (\d+))").c_str());
    figures.other = std::atof(Match(output, R"(OTHER (\d+))").c_str());
    figures.wrkRate = std::atof(Match(output, R"(Requests/sec:\s+([\d.]+))").c_str());
    figures.latencyAverage = Match(output, R"(Latency\s+(\S+))");
    figures.latency50 = Match(output, R"(\n\s+50%\s+(\S+))");
    figures.latency99 = Match(output, R"(\n\s+99%\s+(\S+))");
    const std::string errors = Match(output, R"((Socket errors:[^\n]*))");
    if (!errors.empty()) {
        figures.errors = errors.substr(15);
    }
    const std::string non2xx = Match(output, R"((Non-2xx or 3xx responses: \d+))");
    if (!non2xx.empty()) {
        figures.errors += "; " + non2xx;
    }
    return figures;
}

void Print(const char* name, const Figures& f) {
    std::printf("  %-14s %9.0f whole replies/s (wrk says %.0f/s), server CPU %.1f us per reply,"
                " latency avg %s p50 %s p99 %s; other statuses %.0f; wrk errors: %s\n",
                name, f.whole / f.seconds, f.wrkRate, CpuPerReply(f), f.latencyAverage.c_str(),
                f.latency50.c_str(), f.latency99.c_str(), f.other, f.errors.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--seconds") {
            options.seconds = value;
        } else if (flag == "--connections") {
            options.connections = value;
        } else if (flag == "--threads") {
            options.threads = value;
        } else if (flag == "--rounds") {
            options.rounds = value;
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    if (Run("command -v wrk").empty()) {
        std::cerr << "wrk is not installed (Debian package wrk)\n";
        return 2;
    }

    const fs::path root = test_support::PrepareBenchHome("/tmp/vortan web bench XXXXXX");
    if (root.empty()) {
        return 1;
    }

    // A static file the size of the status reply's body.
    const std::string status = sendStatusInfo();
    fs::create_directories(root / "site");
    std::ofstream(root / "site" / "status-size.txt") << std::string(status.size(), 'x');
    const std::string script = (root / "count.lua").string();
    std::ofstream(script) << kCounterScript;

    CDataHttpOptions web = CSettingsManager::GetHttpOptions();
    web.adminName = L"admin";
    web.adminPassword = L"bench";
    web.httpPort = test_support::FreeLoopbackPort();
    CHttpServer server;
    server.SetListenAddress("127.0.0.1");
    server.SetDocumentRoot((root / "site").string());
    if (server.StartHttpServer(web) != 0) {
        std::cerr << "web server did not start: " << server.StartFailure() << "\n";
        return 1;
    }
    const uint16_t port = static_cast<uint16_t>(server.ListeningPort());
    const std::string session =
        test_support::HttpGet(port, "/status-size.txt",
                              {test_support::BasicAuthorization("admin", "bench")})
            .SessionCookie();
    if (session.empty()) {
        std::cerr << "login failed\n";
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::printf("wrk: %d threads, %d connections, %d s per run, %d rounds; bodies %zu bytes;"
                " load before: %s",
                options.threads, options.connections, options.seconds, options.rounds,
                status.size(), Run("cut -d' ' -f1-3 /proc/loadavg").c_str());
    Figures dynamicTotal;
    Figures staticTotal;
    for (int round = 0; round < options.rounds; ++round) {
        std::printf("round %d\n", round + 1);
        const Figures dynamicRun = Wrk(options, script, base + "/query_status", "");
        const Figures staticRun =
            Wrk(options, script, base + "/status-size.txt", "Cookie: session=" + session);
        Print("/query_status", dynamicRun);
        Print("static file", staticRun);
        for (auto [total, run] : {std::pair<Figures*, const Figures*>{&dynamicTotal, &dynamicRun},
                                  {&staticTotal, &staticRun}}) {
            total->whole += run->whole;
            total->seconds += run->seconds;
            total->cpuSeconds += run->cpuSeconds;
        }
    }
    const double dynamicRate = dynamicTotal.whole / dynamicTotal.seconds;
    const double staticRate = staticTotal.whole / staticTotal.seconds;
    const double dynamicCpu = CpuPerReply(dynamicTotal);
    const double staticCpu = CpuPerReply(staticTotal);
    std::printf("status %.0f replies/s, static %.0f replies/s: ratio status / static of replies"
                " per second %.2f (goal >= 0.80); server CPU per reply status %.1f us, static"
                " %.1f us: ratio static / status %.2f; load after: %s",
                dynamicRate, staticRate, staticRate > 0 ? dynamicRate / staticRate : 0.0,
                dynamicCpu, staticCpu, dynamicCpu > 0 ? staticCpu / dynamicCpu : 0.0,
                Run("cut -d' ' -f1-3 /proc/loadavg").c_str());
    server.StopHttpServer();
    fs::remove_all(root);
    return 0;
}
