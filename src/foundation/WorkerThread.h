#pragma once
// One joinable thread and the one way to stop it: its owner starts it with a
// function and stops it by waking it, then joining it. The function learns
// of the stop through the worker, whatever it waits on: a descriptor that
// turns readable (WakeFd, for a poll() beside its sockets), a flag
// (StopRequested) and a pause that the stop cuts short (WaitForStop).

#include <atomic>
#include <cstdint>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "foundation/UniqueFd.h"

// Owned by the object whose thread it runs, which names it after the thread;
// the function's argument must outlive the thread.
// Thread-safe: Start and Stop take m_mutex, and Stop holds it while it joins,
// so the thread itself must never call them. IsRunning, StopRequested,
// WakeFd and WaitForStop take no lock: the thread calls them.
class CWorkerThread {
public:
    CWorkerThread() = default;
    // Stops a thread that still runs.
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    enum class StartResult {
        eStarted,
        // The wake-up could not be made (errno kept); no thread runs.
        eNoWakeUp,
        // The thread could not be made; no thread runs.
        eNoThread,
    };
    // Runs `function(argument)` on a new joinable thread
    // (OrvessaCreateWorkerThread). A thread that has ended by itself is
    // joined first. While one runs, returns eStarted and starts nothing.
    [[nodiscard]] StartResult Start(OrvessaThreadFunction function, void* argument);

    // Asks the thread to stop (StopRequested turns true, WakeFd readable,
    // WaitForStop returns), joins it and returns once it has ended. Does
    // nothing when no thread was started.
    void Stop();

    // True from Start until the function has returned.
    bool IsRunning() const { return m_running.load(); }

    // ----- For the thread's function -----

    bool StopRequested() const { return m_stopRequested.load(); }
    // Readable once a stop is asked; valid from Start until Stop has joined.
    int WakeFd() const { return m_wakeRead.Get(); }
    // Waits up to `milliseconds` for a stop, signals notwithstanding: true
    // when one was asked.
    bool WaitForStop(uint32_t milliseconds) const;

private:
    static uint32_t RunFunction(void* worker);

    // Written by Start before the thread exists and cleared by Stop after
    // it has been joined, so the thread reads them without m_mutex.
    OrvessaThreadFunction m_function = nullptr;
    void* m_argument = nullptr;
    utils::CUniqueFd m_wakeRead;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};

    // Guarded by m_mutex.
    utils::CAutoSection m_mutex;
    OrvessaThreadHandle m_thread = 0;
    utils::CUniqueFd m_wakeWrite;
};
