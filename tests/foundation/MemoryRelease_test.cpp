// Giving free heap memory back, asked by many connection threads at once.

#include "foundation/MemoryRelease.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A connection's thread asks whenever the connection ends, so the first
// request of a process can come from several threads at once. Each round
// is a new process (a fork of one that has not asked yet), so that the
// first request is the one raced; under a sanitizer the C library's own
// heaps were never set up, and setting them up lazily from two threads
// crashed.
TEST(MemoryRelease, FirstRequestsFromManyThreadsAtOnceAreSafe) {
    constexpr int kRounds = 40;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            std::atomic<int> waiting{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&waiting] {
                    waiting.fetch_add(1);
                    while (waiting.load() < kThreads) {
                        std::this_thread::yield();
                    }
                    ReturnFreeMemoryToSystem();
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": the child ended with status " << status;
    }
}

}  // namespace
