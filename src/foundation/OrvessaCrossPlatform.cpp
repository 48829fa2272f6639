/*
 * Windows-style worker threads, sleeps and events built on pthreads. A heap record carries the
 * thread function and its argument into the new thread, and the 32-bit result travels back through
 * the pthread exit pointer to OrvessaJoinWorkerThread. An event pairs a flag with a mutex and a
 * condition: setting raises the flag, and waiters sleep until it is up. Every call that takes a
 * handle refuses 0 or null.
 */
#include "foundation/OrvessaCrossPlatform.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <new>

namespace {

struct StartRecord {
    OrvessaThreadFunction function;
    void* argument;
};

// The function and argument are copied out before the record is freed, so the record is gone
// before the thread function starts; the result is widened through uintptr_t to fit the pointer
// that pthread returns.
void* OrvessaWorkerThreadStartInternal(void* raw) {
    StartRecord* record = static_cast<StartRecord*>(raw);
    const OrvessaThreadFunction function = record->function;
    void* argument = record->argument;
    delete record;  // never outlives the thread's first instructions
    const uint32_t result = function(argument);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

// Waits use the monotonic clock, so a change of the wall clock neither
// shortens nor stretches a time-out.
struct Event {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    uint8_t autoReset;
    uint8_t signalled;
};

}  // namespace

OrvessaThreadHandle OrvessaCreateWorkerThread(OrvessaThreadFunction function, void* argument,
                                              uint8_t priority) {
    StartRecord* record = new (std::nothrow) StartRecord{function, argument};
    if (record == nullptr) {
        return 0;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // A non-zero priority asks for round-robin real-time scheduling halfway from the attribute's
    // current level to the maximum; from 0 with a maximum of 99 it becomes 49. A zero priority
    // leaves the thread inheriting the creator's scheduling.
    if (priority != 0) {
        sched_param param{};
        pthread_attr_getschedparam(&attr, &param);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        const int maximum = sched_get_priority_max(SCHED_RR);
        if (maximum > param.sched_priority) {
            param.sched_priority += (maximum - param.sched_priority) / 2;
        }
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedparam(&attr, &param);
    }
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, OrvessaWorkerThreadStartInternal, record);
    pthread_attr_destroy(&attr);
    // When the thread was not made, its start routine never ran, so the record is freed here and 0
    // stands for no thread.
    if (rc != 0) {
        delete record;
        return 0;
    }
    return static_cast<OrvessaThreadHandle>(thread);
}

bool OrvessaJoinWorkerThread(OrvessaThreadHandle handle, uint32_t* exitValue) {
    if (handle == 0) {
        return false;
    }
    void* result = nullptr;
    if (pthread_join(static_cast<pthread_t>(handle), &result) != 0) {
        return false;
    }
    if (exitValue != nullptr) {
        *exitValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
    }
    return true;
}

bool OrvessaDetachWorkerThread(OrvessaThreadHandle handle) {
    if (handle == 0) {
        return false;
    }
    return pthread_detach(static_cast<pthread_t>(handle)) == 0;
}

void OrvessaSleep(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left into `remaining`, so a sleep cut short by a signal
    // resumes for the rest instead of starting over; 2500 ms begins as 2 s plus 500000000 ns.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR) {
            return;
        }
    }
}

OrvessaEventHandle OrvessaCreateEvent(void* attributes, uint8_t manualReset, uint8_t initialState,
                                      const char* name) {
    // Only unnamed events with default attributes can be made; any other request gets null.
    if (attributes != nullptr || name != nullptr) {
        return nullptr;
    }
    Event* event = new (std::nothrow) Event;
    if (event == nullptr) {
        return nullptr;
    }
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    // Binding the condition to this clock lets the timed wait take the absolute deadline computed
    // from CLOCK_MONOTONIC; under the default clock that deadline would be read against the wall
    // clock.
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&event->condition, &condAttr);
    pthread_condattr_destroy(&condAttr);
    pthread_mutex_init(&event->mutex, nullptr);
    event->autoReset = manualReset == 0 ? 1 : 0;
    event->signalled = initialState != 0 ? 1 : 0;
    return event;
}

int OrvessaSetEvent(OrvessaEventHandle handle) {
    Event* event = static_cast<Event*>(handle);
    if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0) {
        return 0;
    }
    event->signalled = 1;
    // An auto-reset event releases one waiter, which lowers the flag again; a manual-reset event
    // wakes every waiter and stays up until OrvessaResetEvent.
    if (event->autoReset) {
        pthread_cond_signal(&event->condition);
    } else {
        pthread_cond_broadcast(&event->condition);
    }
    pthread_mutex_unlock(&event->mutex);
    return 1;
}

int OrvessaResetEvent(OrvessaEventHandle handle) {
    Event* event = static_cast<Event*>(handle);
    if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0) {
        return 0;
    }
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex);
    return 1;
}

uint32_t OrvessaWaitForSingleObject(OrvessaEventHandle handle, uint32_t milliseconds) {
    Event* event = static_cast<Event*>(handle);
    if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0) {
        return kOrvessaWaitFailed;
    }
    if (!event->signalled) {
        timespec deadline{};
        if (milliseconds != kOrvessaInfinite) {
            // Summed in 64-bit nanoseconds: every time-out up to 0xFFFFFFFE ms
            // is honoured in full.
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            // For example, a tv_nsec of 900000000 plus 1500 ms gives a total of 2400000000 ns, so
            // two seconds are carried and tv_nsec becomes 400000000.
            const uint64_t total = static_cast<uint64_t>(deadline.tv_nsec) +
                                   static_cast<uint64_t>(milliseconds) * 1000000ull;
            deadline.tv_sec += static_cast<time_t>(total / 1000000000ull);
            deadline.tv_nsec = static_cast<long>(total % 1000000000ull);
        }
        while (!event->signalled) {
            const int rc = milliseconds == kOrvessaInfinite
                               ? pthread_cond_wait(&event->condition, &event->mutex)
                               : pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
            if (rc == ETIMEDOUT) {
                // The flag is checked once more because it may have been raised just as the wait
                // timed out, and a signal that arrived in time is not reported as a time-out.
                if (event->signalled) {
                    break;
                }
                pthread_mutex_unlock(&event->mutex);
                return kOrvessaWaitTimeout;
            }
            if (rc != 0) {
                pthread_mutex_unlock(&event->mutex);
                return kOrvessaWaitFailed;
            }
        }
    }
    if (event->autoReset) {
        event->signalled = 0;
    }
    pthread_mutex_unlock(&event->mutex);
    return kOrvessaWaitObject0;
}

int OrvessaCloseEvent(OrvessaEventHandle handle) {
    Event* event = static_cast<Event*>(handle);
    if (event == nullptr) {
        return 0;
    }
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    delete event;
    return 1;
}
