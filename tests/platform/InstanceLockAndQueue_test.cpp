// One instance per application folder (its socket name and its lock file),
// and the headless main loop.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/AbstractSocketInstanceLock.h"
#include "platform/FolderInstanceLock.h"
#include "platform/PlatformTestSupport.h"
#include "platform/headless/HeadlessMainQueue.h"

namespace {

using InstanceLock = TempFolderTest;

TEST_F(InstanceLock, OneHolderPerFolderWhateverItsSpelling) {
    const std::string app = folder + "/app";
    platform::CAbstractSocketInstanceLock first;
    ASSERT_TRUE(first.TryAcquire(app + "/"));
    EXPECT_TRUE(first.TryAcquire(app));  // the holder asking again

    platform::CAbstractSocketInstanceLock second;
    // The folder does not exist yet; made, or spelt another way, it is the
    // same lock.
    EXPECT_FALSE(second.TryAcquire(app));
    ASSERT_TRUE(boost::filesystem::create_directory(app));
    EXPECT_FALSE(second.TryAcquire(folder + "/./x/../app//"));
    ASSERT_EQ(0, ::symlink(app.c_str(), (folder + "/link").c_str()));
    EXPECT_FALSE(second.TryAcquire(folder + "/link"));

    platform::CAbstractSocketInstanceLock other;
    EXPECT_TRUE(other.TryAcquire(folder + "/another app"));
}

TEST_F(InstanceLock, ReleasedWhenTheHolderEnds) {
    {
        platform::CAbstractSocketInstanceLock holder;
        ASSERT_TRUE(holder.TryAcquire(folder));
    }
    platform::CAbstractSocketInstanceLock next;
    EXPECT_TRUE(next.TryAcquire(folder));
}

// Whether some open file description holds a lock on `path`: a new one of
// this process is refused its own.
bool LockFileHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

TEST_F(InstanceLock, AnExistingFolderIsAlsoHeldByItsLockFile) {
    const std::string app = folder + "/app";
    const std::string lockFile = app + "/" + platform::CFolderInstanceLock::kLockFileName;
    {
        platform::CFolderInstanceLock holder;
        // Not made yet: the name alone holds it.
        ASSERT_TRUE(holder.TryAcquire(app));
        EXPECT_FALSE(boost::filesystem::exists(lockFile));
        platform::CFolderInstanceLock early;
        EXPECT_FALSE(early.TryAcquire(app));
        EXPECT_EQ("", early.Failure());  // held, not broken

        // Once made, asking again takes the lock file too: what a second
        // copy meets through a bind mount or another network namespace,
        // where the name is not shared.
        ASSERT_TRUE(boost::filesystem::create_directory(app));
        ASSERT_TRUE(holder.TryAcquire(app + "/"));
        EXPECT_TRUE(LockFileHeld(lockFile));
        struct stat info {};
        ASSERT_EQ(0, ::stat(lockFile.c_str(), &info));
        EXPECT_EQ(0644u, info.st_mode & 0777);
        EXPECT_TRUE(holder.TryAcquire(app));  // the holder asking again
    }
    EXPECT_FALSE(LockFileHeld(lockFile));
    platform::CFolderInstanceLock next;
    EXPECT_TRUE(next.TryAcquire(app));
    EXPECT_TRUE(LockFileHeld(lockFile));
}

TEST_F(InstanceLock, ALockFileThatCannotBeOpenedSaysWhy) {
    // A folder where the lock file should be: no lock can be held on it.
    const std::string app = folder + "/app";
    ASSERT_TRUE(boost::filesystem::create_directories(
        app + "/" + platform::CFolderInstanceLock::kLockFileName));
    platform::CFolderInstanceLock lock;
    EXPECT_FALSE(lock.TryAcquire(app));
    EXPECT_NE(std::string::npos, lock.Failure().find("cannot be opened")) << lock.Failure();
}

TEST(HeadlessMainQueue, RunsPostsInOrderAndTimersByTheirTime) {
    platform::CHeadlessMainQueue queue;
    std::vector<std::string> order;
    queue.StartTimer(0.06, [&] { order.push_back("timer 60ms"); });
    const platform::TimerId cancelled = queue.StartTimer(0.03, [&] { order.push_back("cancelled"); });
    queue.StartTimer(0.02, [&] { order.push_back("timer 20ms"); });
    queue.CancelTimer(cancelled);
    queue.CancelTimer(cancelled);  // harmless
    std::thread poster([&queue, &order] {
        queue.Post([&order] { order.push_back("post 1"); });
        queue.Post([&order] { order.push_back("post 2"); });
    });
    poster.join();
    queue.StartTimer(0.1, [&queue] { queue.Quit(); });

    const auto start = std::chrono::steady_clock::now();
    queue.Run();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ((std::vector<std::string>{"post 1", "post 2", "timer 20ms", "timer 60ms"}), order);
    EXPECT_GE(took, std::chrono::milliseconds(95));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(HeadlessMainQueue, ASliceLastsItsTimeAndQuitFromAnotherThreadEndsRun) {
    platform::CHeadlessMainQueue queue;
    const auto start = std::chrono::steady_clock::now();
    queue.RunSlice(0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(49));

    std::atomic<bool> ran{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.Post([&ran] { ran = true; });
        queue.Quit();
    });
    queue.Run();
    stopper.join();
    // After Quit a slice still waits instead of spinning.
    const auto sliceStart = std::chrono::steady_clock::now();
    queue.RunSlice(0.03);
    EXPECT_GE(std::chrono::steady_clock::now() - sliceStart, std::chrono::milliseconds(29));
}

}  // namespace
