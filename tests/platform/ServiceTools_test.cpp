// The systemd look-up and the privileged runner, each driven through a
// stand-in program that records the arguments it was given.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CPrivilegedRunner.h"
#include "platform/CSystemdServiceLookup.h"

namespace {

namespace fs = boost::filesystem;

// A temporary folder holding one stand-in program at a time.
class StandIn : public ::testing::Test {
protected:
    // mkdtemp fills in the trailing XXXXXX in place, so pattern then holds the new folder's name.
    // The space in that name makes every program path handed to the code under test contain a
    // space.
    void SetUp() override {
        char pattern[] = "/tmp/vortan tools XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_folder = pattern;
    }
    // The error_code overload does not throw, so a failed clean-up cannot fail the test.
    void TearDown() override {
        boost::system::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // A program that writes each of its arguments on a line of "args", then
    // runs `body`.
    std::string Program(const std::string& body) {
        const std::string path = m_folder + "/tool";
        std::ofstream out(path, std::ios::trunc);
        // printf '%s\n' "$@" writes each argument on its own line, keeping any spaces or ';'
        // inside it. The '>' starts "args" afresh on each run.
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << ArgsFile() << "\"\n" << body << "\n";
        out.close();
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string ArgsFile() const { return m_folder + "/args"; }
    std::vector<std::string> RecordedArgs() const {
        std::ifstream in(ArgsFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string m_folder;
};

// A unit counts only when the program exits 0 and prints "loaded", with or without a trailing
// newline. "loaded" followed by exit 1 is refused, and so is empty output.
TEST_F(StandIn, LookupCountsOnlyALoadedUnitAsRegistered) {
    struct Case {
        const char* body;
        bool registered;
    };
    const Case kCases[] = {
        {"echo loaded", true},
        {"printf loaded", true},
        {"echo not-found", false},
        {"echo masked", false},
        {"echo loaded; exit 1", false},  // a manager it cannot reach
        {"echo 'System has not been booted with systemd' >&2; exit 1", false},
        {"echo", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.body);
        platform::CSystemdServiceLookup lookup(Program(c.body));
        EXPECT_EQ(c.registered, lookup.IsRegistered("old.service"));
        // Every row also checks the exact query: show -p LoadState --value followed by the unit
        // name.
        EXPECT_EQ((std::vector<std::string>{"show", "-p", "LoadState", "--value", "old.service"}),
                  RecordedArgs());
    }
}

// A systemctl path naming no file gives false rather than an error.
TEST_F(StandIn, LookupWithoutSystemctlFindsNothing) {
    platform::CSystemdServiceLookup lookup(m_folder + "/no systemctl here");
    EXPECT_FALSE(lookup.IsRegistered("old.service"));
}

// The arguments include a path with a space and one with ';'. Getting back the identical list
// shows that nothing is split, quoted or joined on the way.
TEST_F(StandIn, RunnerHandsTheArgumentListToTheElevatorUnchanged) {
    platform::CPrivilegedRunner runner(Program("exit 0"), false);
    EXPECT_FALSE(runner.RunsDirectly());
    const std::vector<std::string> argv = {"/bin/rm", "-rf", "--one-file-system", "--",
                                           "/opt/a folder", "/etc/x;y"};
    EXPECT_TRUE(runner.Run(argv).Succeeded());
    EXPECT_EQ(argv, RecordedArgs());
}

TEST_F(StandIn, RunnerReportsARefusedAuthentication) {
    // pkexec answers 126 when the user dismisses the dialog.
    platform::CPrivilegedRunner runner(Program("exit 126"), false);
    // The elevator's own exit status is what the result carries, here 126.
    const platform::ChildResult result = runner.Run({"/bin/true"});
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(126, result.exitStatus);
}

// With true, the elevator path, which names no file, goes unused, and the command's own exit
// status is reported, 1 for /bin/false.
TEST_F(StandIn, DirectRunnerRunsTheCommandItself) {
    platform::CPrivilegedRunner runner(m_folder + "/never used", true);
    EXPECT_TRUE(runner.RunsDirectly());
    EXPECT_TRUE(runner.Run({"/bin/true"}).Succeeded());
    EXPECT_EQ(1, runner.Run({"/bin/false"}).exitStatus);
}

}  // namespace
