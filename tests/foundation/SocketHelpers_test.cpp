/*
 * Checks two socket helpers on a Unix socket pair. CloseSocket returns 0 once, then -1 with
 * GetSocketErrorCode giving EBADF. IgnoreBrokenPipeSignal, called twice, makes a send to a closed
 * peer fail with EPIPE instead of ending the process.
 */
#include "foundation/SocketHelpers.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(CloseSocket, ClosesOnceAndReportsAClosedDescriptor) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    EXPECT_EQ(0, CloseSocket(fds[0]));
    EXPECT_EQ(-1, CloseSocket(fds[0]));  // already closed
    EXPECT_EQ(EBADF, GetSocketErrorCode());
    EXPECT_EQ(0, CloseSocket(fds[1]));
}

TEST(IgnoreBrokenPipeSignal, SendToAGonePeerFailsInsteadOfKilling) {
    IgnoreBrokenPipeSignal();
    IgnoreBrokenPipeSignal();  // harmless twice
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ::close(fds[1]);
    errno = 0;
    EXPECT_EQ(-1, ::send(fds[0], "x", 1, 0));  // no MSG_NOSIGNAL: the ignored signal saves us
    EXPECT_EQ(EPIPE, errno);
    ::close(fds[0]);
    EXPECT_TRUE(InitializeSockets());
}

}  // namespace
