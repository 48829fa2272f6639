// The vortan-sync executable end to end: it starts in a fresh application
// folder, prints the PIN, pairs a device that enters it, refuses one that
// does not, and ends cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/EndToEndSupport.h"
#include "foundation/AppPaths.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"
#include "support/FreeLoopbackPort.h"
#include "support/ServerProcess.h"

namespace {

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::DeviceMessage;
using test_support::CServerProcess;
using test_support::FreeLoopbackPort;

TEST(VortanSyncExecutable, PrintsThePinThatPairsANewDevice) {
    const std::string program = test_support::VortanSyncProgram();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    const std::string home = ApplicationFolder() + "executable home/";
    fs::remove_all(home);
    // An existing storage folder, as after a first start.
    fs::create_directories(home + "VORTANSyncStorage");
    const unsigned port = FreeLoopbackPort();
    ASSERT_NE(0u, port);

    CServerProcess server;
    // Generous: a sanitizer build on a busy machine loads its libraries slowly.
    ASSERT_TRUE(server.Start(home, port, 30000));
    const std::string login = server.WaitForLine("Web administration login: admin / ", 10000);
    EXPECT_EQ(12u, login.size());
    EXPECT_EQ(port, server.Port());
    const std::string pin = server.Pin();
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

TEST(VortanSyncExecutable, SettingsThatCannotBeReadStopTheStartAndStayAsTheyWere) {
    const std::string program = test_support::VortanSyncProgram();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    const std::string home = ApplicationFolder() + "unreadable settings home/";
    fs::remove_all(home);
    fs::create_directories(home + "VORTANSyncStorage");
    // What a user's earlier runs left: a paired device and a language.
    const std::string settings =
        "[Root]\n    [Devices]\n        [Device0]\n"
        "            {DeviceMAC} = \"02:00:00:00:00:07\"\n        [/Device0]\n    [/Devices]\n"
        "    [Media]\n        {InterfaceLanguage} = \"de\"\n    [/Media]\n[/Root]\n";
    const std::string config = home + "config.cfg";
    {
        std::ofstream out(config, std::ios::binary);
        out.write(settings.data(), static_cast<std::streamsize>(settings.size()));
    }
    ASSERT_EQ(0, ::chmod(config.c_str(), 0));

    CServerProcess server;
    server.SetCaptureStandardError(true);
    // As root, too: the file is as unreadable to it as to an ordinary user.
    server.SetWithoutFileAccessOverride(true);
    EXPECT_FALSE(server.Start(home, FreeLoopbackPort(), 30000)) << "the server ran on defaults";
    EXPECT_EQ(1, server.ExitStatus());
    // The start-failure alert, as the headless shell shows it, names the
    // file and why it cannot be read.
    const std::string alert = server.WaitForLine("VORTAN Sync: ", 0);
    EXPECT_NE(std::string::npos, alert.find("could not start")) << alert;
    EXPECT_NE(std::string::npos, alert.find(config)) << alert;
    EXPECT_NE(std::string::npos, alert.find(std::strerror(EACCES))) << alert;

    // Nothing was written over it, nor kept aside as if it were damaged.
    struct stat info {};
    ASSERT_EQ(0, ::stat(config.c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & 07777);
    ASSERT_EQ(0, ::chmod(config.c_str(), 0600));
    std::ifstream in(config, std::ios::binary);
    EXPECT_EQ(settings, std::string((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>()));
    for (const auto& entry : fs::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "config.cfg" || name.compare(0, 10, "config.cfg") != 0) << name;
    }
}

// An application folder that cannot be made (here below a file, which
// stops root too) has no log to read: the start-failure alert names the
// folder and the reason instead of sending the user to that log.
TEST(VortanSyncExecutable, AnApplicationFolderThatCannotBeMadeIsNamedWithTheReason) {
    const std::string program = test_support::VortanSyncProgram();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    const std::string file = ApplicationFolder() + "a file";
    fs::remove_all(file);
    std::ofstream(file) << "not a folder";
    const std::string home = file + "/home/";

    CServerProcess server;
    server.SetCaptureStandardError(true);
    EXPECT_FALSE(server.Start(home, FreeLoopbackPort(), 30000));
    EXPECT_EQ(1, server.ExitStatus());
    const std::string alert = server.WaitForLine("VORTAN Sync: ", 0);
    EXPECT_NE(std::string::npos, alert.find("could not start")) << alert;
    EXPECT_NE(std::string::npos, alert.find(home)) << alert;
    EXPECT_NE(std::string::npos, alert.find(std::strerror(ENOTDIR))) << alert;
    EXPECT_EQ(std::string::npos, alert.find("The log")) << alert;
}

// Runs `command` with /bin/sh; its exit status (-1 when it did not exit)
// and what it wrote on both outputs.
int RunShellCommand(const std::string& command, std::string& output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Two servers on one application folder would each write its settings
// over the other's; the folder's lock file stops the second however it
// reaches the folder: through a bind mount (another path to it) or from
// another network namespace (where the abstract socket name is not seen).
TEST(VortanSyncExecutable, ASecondServerOnTheSameFolderIsRefusedHoweverItIsReached) {
    const std::string program = test_support::VortanSyncProgram();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    std::string probe;
    if (RunShellCommand("unshare --mount --propagation private --net true", probe) != 0) {
        GTEST_SKIP() << "no mount and network namespaces here (root is needed): " << probe;
    }
    const std::string home = ApplicationFolder() + "locked home/";
    fs::remove_all(home);
    fs::create_directories(home + "VORTANSyncStorage");
    const std::string elsewhere = ApplicationFolder() + "bind mount of the home";
    fs::create_directories(elsewhere);
    CServerProcess first;
    ASSERT_TRUE(first.Start(home, FreeLoopbackPort(), 30000));

    // Each second server is bounded: one that started would run until
    // killed, and `timeout` then ends with 124.
    const std::string serverArguments =
        " --headless --loopback --port " + std::to_string(FreeLoopbackPort()) + " --web-port " +
        std::to_string(FreeLoopbackPort());
    struct Case {
        const char* name;
        std::string command;
    };
    const Case kCases[] = {
        {"through a bind mount",
         "timeout 20 unshare --mount --propagation private sh -c 'mount --bind \"$0\" \"$1\" "
         "&& VORTAN_SYNC_HOME=\"$1/\" exec \"$2\"" + serverArguments + "' " +
             Quoted(home) + " " + Quoted(elsewhere) + " " + Quoted(program)},
        {"from another network namespace",
         "timeout 20 unshare --net sh -c 'VORTAN_SYNC_HOME=\"$0\" exec \"$1\"" +
             serverArguments + "' " + Quoted(home) + " " + Quoted(program)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(1, RunShellCommand(c.command, output)) << output;
        EXPECT_NE(std::string::npos, output.find("Another copy is already running for the "
                                                 "application folder /"))
            << output;
    }

    // The first one serves on.
    CDeviceTestClient phone;
    EXPECT_EQ(0, end_to_end::Pair(phone, first.Port(), L"Phone", "02:00:00:00:00:31", first.Pin()));
    EXPECT_EQ(0, first.Terminate(15000));
}

TEST(VortanSyncExecutable, RefusesUnknownOptions) {
    const std::string program = test_support::VortanSyncProgram();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the vortan-sync target";
    const std::string command = "'" + program + "' --bogus >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
}

}  // namespace
