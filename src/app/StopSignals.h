#pragma once
// SIGINT and SIGTERM end the application through its main loop: they are
// blocked in every thread, and one waiting thread turns them into a Quit.

#include <functional>

#include "foundation/UniqueFd.h"
#include "foundation/WorkerThread.h"

// Blocks SIGINT and SIGTERM in the calling thread; call before any other
// thread exists so every thread inherits the mask. False when the mask
// cannot be set.
bool BlockStopSignals();

// Owns the waiting thread. Main thread only.
class CStopSignalWaiter {
public:
    CStopSignalWaiter() = default;
    CStopSignalWaiter(const CStopSignalWaiter&) = delete;
    CStopSignalWaiter& operator=(const CStopSignalWaiter&) = delete;
    // Wakes and joins the thread if it still waits.
    ~CStopSignalWaiter();

    // Calls `onStop` (on the waiting thread) at the first stop signal.
    // False when the thread could not start.
    bool Start(std::function<void()> onStop);

private:
    static uint32_t ThreadMain(void* self);

    // Set by Start before the thread exists.
    std::function<void()> m_onStop;
    // Readable while a stop signal is pending (signalfd).
    utils::CUniqueFd m_signals;
    CWorkerThread m_worker;
};
