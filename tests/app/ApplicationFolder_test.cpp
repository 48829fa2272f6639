// The first start makes the application folder for everyone to read and
// only its owner to change.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "foundation/AppPaths.h"
#include "support/ServerProcess.h"

namespace {

TEST(ApplicationFolder, FirstStartMakesIt0755WithItsParents) {
    const std::string home = ApplicationFolder() + "new parent/new home/";
    const mode_t saved = ::umask(0);  // the child inherits it: nothing narrows the mode
    test_support::CServerProcess server;
    const bool started = server.Start(home, test_support::FreeLoopbackPort());
    ::umask(saved);
    ASSERT_TRUE(started);
    struct stat info {};
    ASSERT_EQ(0, ::stat(home.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777);
    EXPECT_EQ(0, server.Terminate(15000));
}

}  // namespace
