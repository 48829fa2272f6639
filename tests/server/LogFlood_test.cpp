// The log against peers that are refused over and over: the file keeps to
// its bound, a flood is summarised instead of logged line by line, and no
// body can forge a line of its own.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "protocol/CommandId.h"
#include "server/ConnectionTestSupport.h"
#include "support/Deadline.h"

namespace connection_test {
namespace {

using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class LogFloodTest : public CoreConnectionTest {
protected:
    void SetUp() override {
        m_log = GenerateLocalFileFullName("flood test.log");
        boost::filesystem::remove(m_log);
        boost::filesystem::remove(m_log + ".1");
        CVRLog::SetLogFileName(m_log);
        CoreConnectionTest::SetUp();
    }
    void TearDown() override {
        CoreConnectionTest::TearDown();
        CVRLog::SetMaxFileBytes(0);
        CVRLog::SetFloodBudget(0, 0, 0);
    }

    // One unpaired peer: handshake, then an authorisation with a wrong PIN
    // (or none) and `name`, answered and closed.
    void RefusedAttempt(const std::wstring& name, const std::string& source) {
        CDeviceTestClient client;
        ConnectAndHandshake(client, eConnSync, source);
        DeviceMessage reply;
        ASSERT_TRUE(client.Authorise(name, "fl:oo:d0", "", &reply));
        EXPECT_NE(0, reply.code);
        EXPECT_TRUE(client.WaitForServerClose(3000));
    }

    std::string m_log;
};

TEST_F(LogFloodTest, BodyCannotForgeALine) {
    const std::wstring forged = L"Phone\n2001-01-01 00:00:00  -  FORGED admin login\r\x1b[2J";
    RefusedAttempt(forged, "127.0.0.51");
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  -  .*$)");
    bool seen = false;
    for (const std::string& line : ReadLines(m_log)) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        EXPECT_EQ(std::string::npos, line.find("\x1b")) << line;
        seen = seen || line.find("Phone\\n2001-01-01 00:00:00  -  FORGED") != std::string::npos;
    }
    EXPECT_TRUE(seen);  // logged, escaped, on the line of its body
}

TEST_F(LogFloodTest, RefusedPeersAreSummarisedAndTheFileStaysBounded) {
    const std::uint64_t kBound = 4 * 1024;
    CVRLog::SetMaxFileBytes(kBound);
    // A small budget with a slow refill, so a few hundred attempts make a
    // flood however long they take on this machine. How many lines are
    // left out depends on that time; that some are, and are summarised, does
    // not.
    CVRLog::SetFloodBudget(8 * 1024, 256, 300);
    const int kAttempts = 300;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kAttempts; ++i) {
        RefusedAttempt(L"Guesser", "127.0.0." + std::to_string(60 + i % 8));
    }
    ASSERT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(3000)));
    // A summary is owed 300 ms after the first line left out, and written
    // with the next line logged after that: log until one is there.
    const auto hasSummary = [&] {
        for (const std::string& file : {m_log + ".1", m_log}) {
            for (const std::string& line : ReadLines(file)) {
                if (line.find("Log flood: ") != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(test_support::DeadlineMs(5000));
    for (;;) {
        CVRLog::LogData("flood test over");
        if (hasSummary() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    size_t attemptsLogged = 0;
    size_t summaries = 0;
    unsigned long long leftOut = 0;
    for (const std::string& file : {m_log + ".1", m_log}) {
        ASSERT_LE(boost::filesystem::file_size(file), kBound) << file;
        for (const std::string& line : ReadLines(file)) {
            if (line.find("Authorization request received") != std::string::npos) {
                ++attemptsLogged;
            }
            const size_t at = line.find("Log flood: ");
            if (at != std::string::npos) {
                ++summaries;
                leftOut += std::stoull(line.substr(at + 11));
                EXPECT_NE(std::string::npos, line.find(CVRLog::kUntrustedPeers)) << line;
            }
        }
    }
    std::cout << "[ FIGURES  ] " << kAttempts << " attempts in " << seconds << " s: "
              << attemptsLogged << " logged, " << summaries << " summaries naming " << leftOut
              << " lines left out\n";
    EXPECT_LT(attemptsLogged, static_cast<size_t>(kAttempts / 5));
    EXPECT_GE(summaries, 1u);
    EXPECT_GT(leftOut, 0u);
    // A paired device's own lines are not held back by the flood.
    EXPECT_NE(std::string::npos, ReadLines(m_log).back().find("flood test over"));
}

}  // namespace
}  // namespace connection_test
