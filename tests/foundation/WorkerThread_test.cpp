// The worker thread the server's own threads share: start with a function,
// stop by waking and joining, whatever the function waits on.

#include "foundation/WorkerThread.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What a test's thread function saw; shared with the test thread.
struct Probe {
    CWorkerThread* worker = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int left = 0;
    bool sawStop = false;  // the last run ended because a stop was asked

    void Enter() {
        std::lock_guard<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
    }
    void Leave(bool stopped) {
        std::lock_guard<std::mutex> lock(mutex);
        ++left;
        sawStop = stopped;
        changed.notify_all();
    }
    // Waits (bounded) until the function has been entered `count` times.
    bool WaitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= count; });
    }
};

// Waits on the wake-up descriptor, as the listener and discovery do.
uint32_t PollUntilWoken(void* raw) {
    auto* probe = static_cast<Probe*>(raw);
    probe->Enter();
    pollfd wake{probe->worker->WakeFd(), POLLIN, 0};
    while (::poll(&wake, 1, -1) <= 0) {
    }
    probe->Leave(probe->worker->StopRequested());
    return 0;
}

// Pauses between rounds, as the pending-file thread does.
uint32_t PauseUntilStopped(void* raw) {
    auto* probe = static_cast<Probe*>(raw);
    probe->Enter();
    while (!probe->worker->WaitForStop(60000)) {
    }
    probe->Leave(probe->worker->StopRequested());
    return 0;
}

// Ends by itself at once, as a listener that cannot bind its port does.
uint32_t EndAtOnce(void* raw) {
    auto* probe = static_cast<Probe*>(raw);
    probe->Enter();
    probe->Leave(false);
    return 0;
}

TEST(WorkerThread, StopWakesTheThreadWhateverItWaitsOn) {
    struct Case {
        const char* name;
        OrvessaThreadFunction function;
    };
    const Case kCases[] = {
        {"poll on the wake-up descriptor", &PollUntilWoken},
        {"pause that the stop cuts short", &PauseUntilStopped},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CWorkerThread worker;
        Probe probe;
        probe.worker = &worker;
        ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(c.function, &probe));
        ASSERT_TRUE(probe.WaitEntered(1));
        EXPECT_TRUE(worker.IsRunning());
        EXPECT_FALSE(worker.StopRequested());
        const Clock::time_point start = Clock::now();
        worker.Stop();
        // Joined: the function has returned by the time Stop does, woken
        // well within its 60 s pause.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(1, probe.left);
        EXPECT_TRUE(probe.sawStop);
        EXPECT_FALSE(worker.IsRunning());
    }
}

TEST(WorkerThread, ThreadThatEndedByItselfIsCollectedByTheNextStart) {
    CWorkerThread worker;
    Probe probe;
    probe.worker = &worker;
    ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&EndAtOnce, &probe));
    ASSERT_TRUE(probe.WaitEntered(1));
    // Not running once the function has returned, though nobody joined it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (worker.IsRunning() && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(worker.IsRunning());
    // A new start runs the function again, with a wake-up of its own that no
    // earlier stop has left readable.
    ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&PauseUntilStopped, &probe));
    ASSERT_TRUE(probe.WaitEntered(2));
    EXPECT_FALSE(worker.WaitForStop(20));
    worker.Stop();
    EXPECT_EQ(2, probe.left);
    EXPECT_TRUE(probe.sawStop);
}

TEST(WorkerThread, StartWhileRunningStartsNothingAndRestartAfterStopWaitsAgain) {
    CWorkerThread worker;
    Probe probe;
    probe.worker = &worker;
    ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&PauseUntilStopped, &probe));
    ASSERT_TRUE(probe.WaitEntered(1));
    ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&EndAtOnce, &probe));
    worker.Stop();
    EXPECT_EQ(1, probe.entered);
    EXPECT_EQ(1, probe.left);
    // The stop is not remembered by the next thread.
    ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&PauseUntilStopped, &probe));
    ASSERT_TRUE(probe.WaitEntered(2));
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_FALSE(worker.WaitForStop(20));
    worker.Stop();
    EXPECT_EQ(2, probe.left);
}

TEST(WorkerThread, StopWithoutAThreadAndAStopTwiceDoNothing) {
    CWorkerThread worker;
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    Probe probe;
    probe.worker = &worker;
    ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&PollUntilWoken, &probe));
    ASSERT_TRUE(probe.WaitEntered(1));
    worker.Stop();
    worker.Stop();
    EXPECT_EQ(1, probe.left);
}

TEST(WorkerThread, DestructorStopsARunningThread) {
    Probe probe;
    {
        CWorkerThread worker;
        probe.worker = &worker;
        ASSERT_EQ(CWorkerThread::StartResult::eStarted, worker.Start(&PauseUntilStopped, &probe));
        ASSERT_TRUE(probe.WaitEntered(1));
    }
    EXPECT_EQ(1, probe.left);
    EXPECT_TRUE(probe.sawStop);
}

}  // namespace
