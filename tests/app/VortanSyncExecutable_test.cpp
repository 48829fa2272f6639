// The vortan-sync executable end to end: it starts in a fresh application
// folder, prints the PIN, pairs a device that enters it, refuses one that
// does not, and ends cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "foundation/AppPaths.h"
#include "foundation/UniqueFd.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"
#include "support/FreeLoopbackPort.h"

namespace {

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;

using test_support::FreeLoopbackPort;

// One running vortan-sync with its standard output on a pipe.
class CExecutableUnderTest {
public:
    CExecutableUnderTest() = default;
    CExecutableUnderTest(const CExecutableUnderTest&) = delete;
    CExecutableUnderTest& operator=(const CExecutableUnderTest&) = delete;
    ~CExecutableUnderTest() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool Start(const std::string& program, const std::string& home, unsigned port) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        utils::CUniqueFd readEnd(fds[0]);
        utils::CUniqueFd writeEnd(fds[1]);
        const std::string portText = std::to_string(port);
        m_pid = ::fork();
        if (m_pid < 0) {
            return false;
        }
        if (m_pid == 0) {
            ::dup2(writeEnd.Get(), STDOUT_FILENO);
            ::setenv("VORTAN_SYNC_HOME", home.c_str(), 1);
            ::execl(program.c_str(), "vortan-sync", "--port", portText.c_str(), "--loopback",
                    "--headless", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_output = std::move(readEnd);
        return true;
    }

    // The next line of output starting with `prefix`, without the prefix;
    // empty when none came within `timeoutMs`. Earlier lines are kept.
    std::string WaitForLine(const std::string& prefix, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t start = 0;
            for (size_t end; (end = m_text.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                const std::string line = m_text.substr(start, end - start);
                if (line.compare(0, prefix.size(), prefix) == 0 && m_seen.count(start) == 0) {
                    m_seen.insert(start);
                    return line.substr(prefix.size());
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::string();
            }
            pollfd fd{m_output.Get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t n = ::read(m_output.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                return std::string();
            }
            m_text.append(buffer, static_cast<size_t>(n));
        }
    }

    // Sends SIGTERM and waits up to `timeoutMs` for the exit. The exit
    // status, or -1 when it did not end in time (it is then killed).
    int Terminate(int timeoutMs) {
        ::kill(m_pid, SIGTERM);
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    utils::CUniqueFd m_output;
    std::string m_text;
    std::set<size_t> m_seen;
};

TEST(VortanSyncExecutable, PrintsThePinThatPairsANewDevice) {
    const std::string program =
        fs::path(GetExecutablePath()).parent_path().string() + "/vortan-sync";
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    const std::string home = ApplicationFolder() + "executable home/";
    fs::remove_all(home);
    // An existing storage folder, as after a first start.
    fs::create_directories(home + "VORTANSyncStorage");
    const unsigned port = FreeLoopbackPort();
    ASSERT_NE(0u, port);

    CExecutableUnderTest server;
    ASSERT_TRUE(server.Start(program, home, port));
    // Generous: a sanitizer build on a busy machine loads its libraries slowly.
    const std::string login = server.WaitForLine("Web administration login: admin / ", 30000);
    EXPECT_EQ(4u, login.size());
    EXPECT_EQ(std::to_string(port), server.WaitForLine("Port: ", 10000));
    const std::string pin = server.WaitForLine("PIN: ", 10000);
    ASSERT_EQ(4u, pin.size());

    CDeviceTestClient phone;
    DeviceMessage reply;
    ASSERT_TRUE(phone.Connect(static_cast<uint16_t>(port)));
    ASSERT_TRUE(phone.Handshake(eConnSync, &reply));
    ASSERT_EQ(0, reply.code);
    ASSERT_TRUE(phone.Authorise(L"Test Phone", "02:00:00:00:00:01", pin, &reply));
    EXPECT_EQ(0, reply.code);

    std::string wrongPin = pin;
    wrongPin[3] = wrongPin[3] == '9' ? '0' : static_cast<char>(wrongPin[3] + 1);
    CDeviceTestClient stranger;
    ASSERT_TRUE(stranger.Connect(static_cast<uint16_t>(port)));
    ASSERT_TRUE(stranger.Handshake(eConnSync, &reply));
    ASSERT_EQ(0, reply.code);
    ASSERT_TRUE(stranger.Authorise(L"Stranger", "02:00:00:00:00:02", wrongPin, &reply));
    EXPECT_EQ(2003, reply.code);

    EXPECT_EQ(0, server.Terminate(15000));
    EXPECT_TRUE(phone.WaitForServerClose(2000));

    // The paired device is registered; the log and settings sit in the home.
    std::ifstream config(home + "config.cfg");
    const std::string settings((std::istreambuf_iterator<char>(config)),
                               std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, settings.find("02:00:00:00:00:01"));
    EXPECT_EQ(std::string::npos, settings.find("02:00:00:00:00:02"));
    std::ifstream log(home + "VOZorerAvodAra.log");
    const std::string logText((std::istreambuf_iterator<char>(log)),
                              std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, logText.find("Event: server state changed to 0"));
    EXPECT_TRUE(fs::is_directory(home + "VORTANSyncStorage/Test Phone"));
}

TEST(VortanSyncExecutable, RefusesUnknownOptions) {
    const std::string program =
        fs::path(GetExecutablePath()).parent_path().string() + "/vortan-sync";
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    const std::string command = "'" + program + "' --bogus >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
}

}  // namespace
