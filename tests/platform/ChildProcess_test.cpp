// Running system tools and helper programs: exit statuses, captured output,
// and what the child inherits from a server process that blocks and ignores
// signals or holds descriptors.

#include "platform/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::ChildResult;
using platform::RunChild;

TEST(RunChild, ReportsHowTheChildEnded) {
    struct Case {
        std::vector<std::string> argv;
        bool started;
        bool exited;
        int exitStatus;
        int signal;
    };
    const Case kCases[] = {
        {{"/bin/true"}, true, true, 0, 0},
        {{"/bin/false"}, true, true, 1, 0},
        {{"/bin/sh", "-c", "exit 7"}, true, true, 7, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, true, false, -1, SIGTERM},
        {{"/nonexistent/tool"}, false, false, -1, 0},
        {{"true"}, false, false, -1, 0},  // PATH is never searched
        {{}, false, false, -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.argv.empty() ? std::string("(empty)") : c.argv.back());
        const ChildResult result = RunChild(c.argv);
        EXPECT_EQ(c.started, result.started);
        EXPECT_EQ(c.exited, result.exited);
        EXPECT_EQ(c.exitStatus, result.exitStatus);
        EXPECT_EQ(c.signal, result.signal);
        EXPECT_EQ(c.started && c.exited && c.exitStatus == 0, result.Succeeded());
        EXPECT_FALSE(result.Describe().empty());
    }
}

TEST(RunChild, PassesEachArgumentWholeAndCapturesOutput) {
    std::string output;
    const ChildResult result =
        RunChild({"/bin/echo", "two words", "$HOME", "a;b", "*"}, &output);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ("two words $HOME a;b *\n", output);
}

TEST(RunChild, AQueryKeepsTheChildsComplaintsOffOurStandardError) {
    char path[] = "/tmp/child-stderr-XXXXXX";
    const int sink = ::mkstemp(path);
    ASSERT_GE(sink, 0);
    ::unlink(path);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(sink, STDERR_FILENO);
    std::string output;
    const ChildResult result =
        RunChild({"/bin/sh", "-c", "echo state; echo complaint >&2; exit 1"}, &output);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    const off_t written = ::lseek(sink, 0, SEEK_END);
    ::close(sink);

    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ("state\n", output);
    EXPECT_EQ(0, written);
}

TEST(RunChild, KeepsOnlyTheLimitButLetsTheChildFinish) {
    std::string output;
    // Far more than a pipe holds: the child would block if the rest were
    // not read.
    const ChildResult result = RunChild({"/usr/bin/head", "-c", "1000000", "/dev/zero"}, &output, 10);
    EXPECT_TRUE(result.Succeeded()) << result.Describe();
    EXPECT_EQ(std::string(10, '\0'), output);
}

TEST(RunChild, ChildStartsWithNoBlockedOrIgnoredSignals) {
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &previousMask));
    struct sigaction ignore = {};
    struct sigaction previousPipe = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &previousPipe));

    std::string output;
    const ChildResult result = RunChild({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, &output);

    sigaction(SIGPIPE, &previousPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE(result.Succeeded()) << result.Describe();
    // Two lines of 64 signal bits in hexadecimal; the classic signals are
    // 1 to 31 in the low bits (glibc keeps signals 32 and 33 for itself).
    std::istringstream lines(output);
    for (const char* name : {"SigBlk:", "SigIgn:"}) {
        std::string label;
        std::string bits;
        lines >> label >> bits;
        EXPECT_EQ(name, label);
        EXPECT_EQ(0u, std::stoull(bits, nullptr, 16) & 0x7fffffffu) << label << bits;
    }
}

TEST(RunChild, ExitStatusSurvivesAnIgnoredChildSignal) {
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &previous));

    const ChildResult failed = RunChild({"/bin/false"});
    struct sigaction after = {};
    sigaction(SIGCHLD, nullptr, &after);
    sigaction(SIGCHLD, &previous, nullptr);

    // With SIGCHLD ignored the kernel reaps the child itself; a failing tool
    // would then look like one that could not be waited for, or worse.
    EXPECT_TRUE(failed.exited) << failed.Describe();
    EXPECT_EQ(1, failed.exitStatus);
    EXPECT_EQ(SIG_IGN, after.sa_handler);  // restored
}

}  // namespace

TEST(StartChild, HandsOverOnlyTheDescriptorsNamedAndIsEndedOnRequest) {
    int channel[2] = {-1, -1};
    ASSERT_EQ(0, ::pipe2(channel, O_CLOEXEC));
    // Another close-on-exec descriptor of this process, not handed over.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const int high = ::fcntl(other, F_DUPFD_CLOEXEC, 200);
    ::close(other);
    ASSERT_EQ(200, high);
    int spawnError = -1;
    // The child says which of its descriptors are there and where 0 and 1
    // lead, on the one handed over as 3, then waits to be ended.
    const pid_t pid = platform::StartChild(
        {"/bin/sh", "-c",
         "r=; [ -e /proc/self/fd/3 ] && r=\"$r three\"; "
         "[ -e /proc/self/fd/200 ] && r=\"$r other\"; "
         "[ /proc/self/fd/0 -ef /dev/null ] && r=\"$r in\"; "
         "[ /proc/self/fd/1 -ef /dev/null ] && r=\"$r out\"; "
         "echo \"$r\" >&3; exec 3>&-; exec sleep 60"},
        {{channel[1], 3}}, spawnError);
    ::close(channel[1]);
    ::close(high);
    ASSERT_GT(pid, 0) << spawnError;
    EXPECT_EQ(0, spawnError);
    std::string said;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof(buffer))) > 0) {
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(channel[0]);
    EXPECT_EQ(" three in out\n", said);

    const ChildResult killed = platform::EndChild(pid, SIGKILL);
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(SIGKILL, killed.signal);

    // Without a signal it is waited for until it ends by itself.
    const pid_t quitting = platform::StartChild({"/bin/sh", "-c", "exit 3"}, {}, spawnError);
    ASSERT_GT(quitting, 0);
    const ChildResult ended = platform::EndChild(quitting, 0);
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(3, ended.exitStatus);

    EXPECT_EQ(-1, platform::StartChild({"relative/tool"}, {}, spawnError));
    EXPECT_EQ(EINVAL, spawnError);
    EXPECT_EQ(-1, platform::StartChild({"/nonexistent/tool"}, {}, spawnError));
    EXPECT_EQ(ENOENT, spawnError);
}
