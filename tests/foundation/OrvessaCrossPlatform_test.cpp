// Events, timed waits, worker threads and the signal-proof sleep.

#include "foundation/OrvessaCrossPlatform.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so a check of at least N passes only if N full milliseconds
// went by.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Closes the event when the test ends, whatever happens.
struct EventHolder {
    explicit EventHolder(OrvessaEventHandle handle) : event(handle) {}
    ~EventHolder() { OrvessaCloseEvent(event); }
    EventHolder(const EventHolder&) = delete;
    EventHolder& operator=(const EventHolder&) = delete;
    OrvessaEventHandle event;
};

TEST(OrvessaEvent, ZeroTimeOutAnswersAtOnce) {
    struct Case {
        const char* name;
        uint8_t manualReset;
        uint8_t initialState;
        uint32_t first;
        uint32_t second;  // a second wait right after
    };
    const Case kCases[] = {
        {"auto, not signalled", 0, 0, kOrvessaWaitTimeout, kOrvessaWaitTimeout},
        {"auto, signalled: consumed by the first wait", 0, 1, kOrvessaWaitObject0,
         kOrvessaWaitTimeout},
        {"manual, not signalled", 1, 0, kOrvessaWaitTimeout, kOrvessaWaitTimeout},
        {"manual, signalled: stays signalled", 1, 1, kOrvessaWaitObject0, kOrvessaWaitObject0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Null attributes and a null name are the only form of OrvessaCreateEvent this file
        // expects to yield an event.
        EventHolder holder(OrvessaCreateEvent(nullptr, c.manualReset, c.initialState, nullptr));
        ASSERT_NE(nullptr, holder.event);
        EXPECT_EQ(c.first, OrvessaWaitForSingleObject(holder.event, 0));
        EXPECT_EQ(c.second, OrvessaWaitForSingleObject(holder.event, 0));
    }
}

TEST(OrvessaEvent, SetResetAndRepeatedWaits) {
    EventHolder manual(OrvessaCreateEvent(nullptr, 1, 0, nullptr));
    EXPECT_EQ(1, OrvessaSetEvent(manual.event));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(kOrvessaWaitObject0, OrvessaWaitForSingleObject(manual.event, 0));
    }
    EXPECT_EQ(1, OrvessaResetEvent(manual.event));
    EXPECT_EQ(kOrvessaWaitTimeout, OrvessaWaitForSingleObject(manual.event, 0));

    EventHolder automatic(OrvessaCreateEvent(nullptr, 0, 0, nullptr));
    EXPECT_EQ(1, OrvessaSetEvent(automatic.event));
    // Setting an already-set event changes nothing: an auto-reset event holds one flag, not a
    // count.
    EXPECT_EQ(1, OrvessaSetEvent(automatic.event));  // two sets, one release
    EXPECT_EQ(kOrvessaWaitObject0, OrvessaWaitForSingleObject(automatic.event, kOrvessaInfinite));
    EXPECT_EQ(kOrvessaWaitTimeout, OrvessaWaitForSingleObject(automatic.event, 0));
}

TEST(OrvessaEvent, UnsupportedAttributesOrNameGiveNoEvent) {
    int attributes = 0;
    // Both a non-null attributes pointer and a name make creation return null, and each call on a
    // null handle reports failure.
    EXPECT_EQ(nullptr, OrvessaCreateEvent(&attributes, 0, 0, nullptr));
    EXPECT_EQ(nullptr, OrvessaCreateEvent(nullptr, 0, 0, "named"));
    EXPECT_EQ(0, OrvessaCloseEvent(nullptr));
    EXPECT_EQ(0, OrvessaSetEvent(nullptr));
    EXPECT_EQ(kOrvessaWaitFailed, OrvessaWaitForSingleObject(nullptr, 0));
}

TEST(OrvessaEvent, TimedWaitLastsItsFullTime) {
    EventHolder holder(OrvessaCreateEvent(nullptr, 0, 0, nullptr));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(kOrvessaWaitTimeout, OrvessaWaitForSingleObject(holder.event, 250));
    EXPECT_GE(MillisecondsSince(start), 250);
}

TEST(OrvessaEvent, SetReleasesAWaitingThread) {
    EventHolder holder(OrvessaCreateEvent(nullptr, 0, 0, nullptr));
    std::atomic<uint32_t> result{12345};
    std::thread waiter([&] { result = OrvessaWaitForSingleObject(holder.event, 5000); });
    // If the set happens before the waiter blocks, the auto-reset event stays signalled and the
    // wait still returns WAIT_OBJECT_0.
    OrvessaSleep(50);
    EXPECT_EQ(1, OrvessaSetEvent(holder.event));
    waiter.join();
    EXPECT_EQ(kOrvessaWaitObject0, result.load());
}

TEST(OrvessaEvent, OneSetReleasesOneWaiterOfAnAutoEventAndAllOfAManualOne) {
    struct Case {
        const char* name;
        uint8_t manualReset;
        int released;
    };
    // One set releases one waiter of an auto-reset event, which clears the flag, and both waiters
    // of a manual-reset event, whose flag stays set.
    const Case kCases[] = {{"auto-reset", 0, 1}, {"manual-reset", 1, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EventHolder holder(OrvessaCreateEvent(nullptr, c.manualReset, 0, nullptr));
        std::atomic<int> released{0};
        std::atomic<int> timedOut{0};
        auto wait = [&] {
            // The other waiter of the auto-reset case ends after its 600 ms timeout, so that case
            // takes at least that long.
            const uint32_t result = OrvessaWaitForSingleObject(holder.event, 600);
            (result == kOrvessaWaitObject0 ? released : timedOut)++;
        };
        std::thread first(wait);
        std::thread second(wait);
        OrvessaSleep(100);  // both are waiting by now (and if not, the flag waits for them)
        OrvessaSetEvent(holder.event);
        first.join();
        second.join();
        EXPECT_EQ(c.released, released.load());
        EXPECT_EQ(2 - c.released, timedOut.load());
    }
}

// The record's layout as the event functions build it: the condition
// variable comes first, so a test can wake a waiter without setting the flag.
struct EventLayout {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    uint8_t autoReset;
    uint8_t signalled;
};

TEST(OrvessaEvent, WakeUpWithoutTheFlagDoesNotEndTheWait) {
    EventHolder holder(OrvessaCreateEvent(nullptr, 0, 0, nullptr));
    // The cast depends on EventLayout matching the record OrvessaCreateEvent returns.
    EventLayout* layout = static_cast<EventLayout*>(holder.event);
    std::atomic<bool> done{false};
    uint32_t result = 0;
    const Clock::time_point start = Clock::now();
    std::thread waiter([&] {
        result = OrvessaWaitForSingleObject(holder.event, 400);
        done = true;
    });
    // Roughly 20 broadcasts 10 ms apart, about 200 ms in all, fall well inside the 400 ms wait;
    // each one wakes the waiter while the flag stays clear.
    for (int i = 0; i < 20 && !done; ++i) {
        pthread_mutex_lock(&layout->mutex);
        pthread_cond_broadcast(&layout->condition);
        pthread_mutex_unlock(&layout->mutex);
        OrvessaSleep(10);
    }
    waiter.join();
    EXPECT_EQ(kOrvessaWaitTimeout, result);
    // Lasting the full 400 ms shows that the wait re-checks the flag after every wake-up and keeps
    // waiting against its original deadline.
    EXPECT_GE(MillisecondsSince(start), 400);
}

uint32_t ReturnArgumentPlusOne(void* argument) {
    return *static_cast<uint32_t*>(argument) + 1;
}

TEST(OrvessaWorkerThread, RunsTheFunctionAndGivesItsResultToTheJoiner) {
    uint32_t argument = 41;
    const OrvessaThreadHandle handle = OrvessaCreateWorkerThread(&ReturnArgumentPlusOne, &argument, 0);
    ASSERT_NE(0u, handle);
    uint32_t exitValue = 0;
    ASSERT_TRUE(OrvessaJoinWorkerThread(handle, &exitValue));
    EXPECT_EQ(42u, exitValue);
    // A zero handle is rejected by both join and detach.
    EXPECT_FALSE(OrvessaJoinWorkerThread(0, nullptr));
    EXPECT_FALSE(OrvessaDetachWorkerThread(0));
}

std::atomic<int> g_alarms{0};
void CountAlarm(int) {
    ++g_alarms;
}

TEST(OrvessaSleep, SignalsDoNotShortenTheSleep) {
    struct sigaction action {};
    action.sa_handler = &CountAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: nanosleep really is interrupted
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
    g_alarms = 0;

    // The signals are aimed at this thread, which is the one inside OrvessaSleep.
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        for (int i = 0; i < 3; ++i) {
            // Signals arrive around 60, 120 and 180 ms, all inside the 400 ms sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            pthread_kill(sleeper, SIGALRM);
        }
    });
    const Clock::time_point start = Clock::now();
    OrvessaSleep(400);
    const long long slept = MillisecondsSince(start);
    interrupter.join();
    sigaction(SIGALRM, &previous, nullptr);
    // Three handler runs and at least 400 ms slept show that each interrupted nanosleep was
    // resumed for the time that remained.
    EXPECT_EQ(3, g_alarms.load());
    EXPECT_GE(slept, 400);
}

}  // namespace
