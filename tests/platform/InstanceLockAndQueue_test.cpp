// One instance per application folder, and the headless main loop.

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/AbstractSocketInstanceLock.h"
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
