// The calls that make writes durable: what they accept (the store syncs
// its folders through O_PATH descriptors, which fsync itself refuses) and
// that a failure comes back with its errno instead of passing for success.
// Whether the bytes survive a power cut is the power-cut test's to show.

#include "foundation/DiskSync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "foundation/AppPaths.h"
#include "foundation/UniqueFd.h"

namespace {

TEST(DiskSync, EachCallSyncsWhatItIsGivenAndReportsWhatItCannot) {
    const std::string folder = ApplicationFolder() + "disk sync";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    const std::string file = folder + "/file";
    const utils::CUniqueFd written(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(written.IsValid());
    ASSERT_EQ(5, ::write(written.Get(), "bytes", 5));
    const utils::CUniqueFd readable(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const utils::CUniqueFd pathOnly(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(readable.IsValid() && pathOnly.IsValid());

    struct Case {
        const char* name;
        std::function<bool()> call;
        int error;  // 0: succeeds
    };
    const Case kCases[] = {
        {"a written file", [&] { return SyncFile(written.Get()); }, 0},
        {"a closed descriptor", [] { return SyncFile(-1); }, EBADF},
        {"a folder open for reading", [&] { return SyncFolder(readable.Get()); }, 0},
        {"a folder open as O_PATH", [&] { return SyncFolder(pathOnly.Get()); }, 0},
        {"a folder by path", [&] { return SyncFolder(folder); }, 0},
        {"a missing folder", [&] { return SyncFolder(folder + "/missing"); }, ENOENT},
        {"a file where a folder is asked for", [&] { return SyncFolder(file); }, ENOTDIR},
        {"the file system of a file", [&] { return SyncFileSystemOf(file); }, 0},
        {"the file system of nothing", [&] { return SyncFileSystemOf(folder + "/missing"); },
         ENOENT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.error == 0, c.call());
        if (c.error != 0) {
            EXPECT_EQ(c.error, errno);
        }
    }
    // A head start promises nothing and fails silently.
    StartWriteBack(written.Get(), 0, 5);
    StartWriteBack(-1, 0, 5);
}

}  // namespace
