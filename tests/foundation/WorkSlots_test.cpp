// The bound on heavy jobs at once: never more holders than slots, every
// waiter served in the end and in the order it came, a job's share of
// several slots, and a waiter that is told to stop gives up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/WorkSlots.h"

namespace {

TEST(WorkSlots, NeverMoreHoldersThanSlots) {
    CWorkSlots slots(2);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&] {
            CWorkSlots::CHolder slot = slots.Acquire();
            ASSERT_TRUE(slot.IsHeld());
            const int now = ++holding;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --holding;
            ++done;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(8, done.load());
    EXPECT_EQ(2, most.load());
    EXPECT_EQ(0, slots.InUse());
}

TEST(WorkSlots, AWaiterToldToStopGivesUp) {
    CWorkSlots slots(1);
    CWorkSlots::CHolder first = slots.Acquire();
    ASSERT_TRUE(first.IsHeld());

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    CWorkSlots::CHolder second = slots.Acquire([&] { return !stop.load(); });
    stopper.join();
    EXPECT_FALSE(second.IsHeld());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(100 + 4 * CWorkSlots::kRecheckMs));

    // Moving a holder hands its slot over once; releasing frees it.
    CWorkSlots::CHolder moved = std::move(first);
    EXPECT_FALSE(first.IsHeld());
    EXPECT_EQ(1, slots.InUse());
    moved.Release();
    EXPECT_EQ(0, slots.InUse());
    EXPECT_TRUE(slots.Acquire([] { return false; }).IsHeld());  // a free slot needs no wait
}

// True once `predicate` holds, checked for about two seconds.
template <typename Predicate>
bool Soon(Predicate predicate) {
    for (int i = 0; i < 200; ++i) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WorkSlots, SharesOfSeveralSlotsAreServedInTheOrderTheyCame) {
    CWorkSlots slots(10);
    CWorkSlots::CHolder first = slots.Acquire(4);
    EXPECT_EQ(4, first.Count());

    // The whole budget is asked for: it waits for the first share to end.
    std::atomic<bool> bigHeld{false};
    CWorkSlots::CHolder big;
    std::thread bigWaiter([&] {
        big = slots.Acquire(10);
        bigHeld = true;
    });
    // Six are free, but once the large job waits a small one comes after
    // it.
    ASSERT_TRUE(Soon([&] { return !slots.TryAcquire(1).IsHeld(); }));
    std::atomic<bool> smallHeld{false};
    CWorkSlots::CHolder small;
    std::thread smallWaiter([&] {
        small = slots.Acquire(1);
        smallHeld = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bigHeld.load());
    EXPECT_FALSE(smallHeld.load());

    first.Release();
    bigWaiter.join();
    EXPECT_EQ(10, big.Count());
    EXPECT_FALSE(smallHeld.load());
    // The large job needs less once it is under way: the rest is free again.
    big.KeepOnly(3);
    smallWaiter.join();
    EXPECT_EQ(3 + 1, slots.InUse());
    big.Release();
    small.Release();
    EXPECT_EQ(0, slots.InUse());

    // A share beyond the whole takes the whole; none is at least one.
    CWorkSlots::CHolder whole = slots.Acquire(50);
    EXPECT_EQ(10, whole.Count());
    whole.Release();
    EXPECT_EQ(1, slots.Acquire(0).Count());
}

}  // namespace
