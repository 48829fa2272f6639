// Which old storage folders may be copied and then deleted.

#include "app/OldStorageCheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>

namespace {

// Each case checks one old folder against the same new folder and home list; "/usr" is refused
// because the home "/usr/sbin" lies below it, and "/var/lib/VORTAN Sync2" passes, so matching goes
// by whole path parts.
TEST(CheckOldStorage, RefusesTheRootHomesAndTheNewFolderEitherWay) {
    using P = OldStorageProblem;
    // The trailing slash here and its absence in the cases below check that both spellings of the
    // new folder compare alike.
    const std::string kNew = "/var/lib/VORTAN Sync/";
    const std::vector<std::string> kHomes = {"/home/ann", "/root", "/usr/sbin"};
    struct Case {
        const char* old;
        P problem;
    };
    const Case kCases[] = {
        {"/", P::eSystemRoot},
        {"//", P::eSystemRoot},
        {"/home", P::eHoldsHomeFolder},
        {"/home/ann", P::eHoldsHomeFolder},
        {"/home/ann/", P::eHoldsHomeFolder},
        {"/usr", P::eHoldsHomeFolder},
        {"/home/ann/Pictures/Phone", P::eNone},
        {"/home/anna", P::eNone},  // not inside /home/ann
        {"/var", P::eHoldsNewFolder},
        {"/var/lib/VORTAN Sync", P::eHoldsNewFolder},
        {"/var/lib/VORTAN Sync/VORTANSyncStorage", P::eInsideNewFolder},
        {"/var/lib/VORTAN Sync/VORTANSyncStorage/old/", P::eInsideNewFolder},
        {"/var/lib/VORTAN Sync2", P::eNone},
        {"/media/VORTANSyncStorage", P::eNone},
    };
    for (const Case& c : kCases) {
        // Names the failing path in the test output.
        SCOPED_TRACE(c.old);
        EXPECT_EQ(c.problem, CheckOldStorage(c.old, kNew, kHomes));
    }
}

TEST(ResolvedPath, OneFolderUnderTwoSpellingsComparesEqual) {
    // mkdtemp replaces the six X's in place; the space checks paths that contain one.
    char pattern[] = "/tmp/resolve XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string root = pattern;
    boost::filesystem::create_directories(root + "/real/store");
    boost::filesystem::create_symlink(root + "/real", root + "/link");

    const std::string real = ResolvedPath(root + "/real/store");
    EXPECT_EQ(real, ResolvedPath(root + "/link/store"));
    // The ".." applies after the link resolves, so it climbs from "real" to the root.
    EXPECT_EQ(real, ResolvedPath(root + "/link/../real/./store"));
    // A tail that does not exist yet still resolves through the existing link.
    EXPECT_TRUE(IsSameOrInside(ResolvedPath(root + "/link/store/not yet/made"), real));
    EXPECT_EQ("", ResolvedPath("relative/path"));
    boost::filesystem::remove_all(root);
}

}  // namespace
