#pragma once
// SIGINT and SIGTERM end the application through its main loop: they are
// blocked in every thread, and one waiting thread turns them into a Quit.

#include <pthread.h>
#include <signal.h>

#include <functional>

// Blocks SIGINT, SIGTERM and the private wake-up signal in the calling
// thread; call before any other thread exists so every thread inherits
// the mask. False when the mask cannot be set.
bool BlockStopSignals();

// Owns the waiting thread. Main thread only.
class CStopSignalWaiter {
public:
    CStopSignalWaiter() = default;
    CStopSignalWaiter(const CStopSignalWaiter&) = delete;
    CStopSignalWaiter& operator=(const CStopSignalWaiter&) = delete;
    // Ends and joins the thread if it still waits.
    ~CStopSignalWaiter();

    // Calls `onStop` (on the waiting thread) at the first stop signal.
    // False when the thread could not start.
    bool Start(std::function<void()> onStop);

private:
    static void* ThreadMain(void* self);

    std::function<void()> m_onStop;
    pthread_t m_thread{};
    bool m_running = false;
};
