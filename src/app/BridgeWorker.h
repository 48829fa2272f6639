#pragma once
// Runs the server bridge's long jobs (a storage move that copies the whole
// storage, a stop that waits for the devices to let go) one at a time on a
// thread of their own, so the window thread keeps drawing meanwhile, the
// busy state included. Each job posts its outcome back to the main queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "foundation/WorkerThread.h"

// Owned by ServiceLibWrapper, which names the jobs. Thread-safe: Run and
// WaitUntilIdle take m_mutex. The thread starts with the first job and is
// woken and joined by the destructor, after the jobs queued before it have
// run: a storage move is never cut off midway.
class CBridgeWorker {
public:
    CBridgeWorker() = default;
    ~CBridgeWorker();
    CBridgeWorker(const CBridgeWorker&) = delete;
    CBridgeWorker& operator=(const CBridgeWorker&) = delete;

    // Queues `job`; jobs run in the order queued, never two at once.
    void Run(std::function<void()> job);
    // Returns once every job queued so far has run.
    void WaitUntilIdle();

private:
    static uint32_t Loop(void* worker);
    // Runs the queued jobs, one at a time whoever else runs them. With
    // `untilEnd` (the thread) it waits for more until the destructor;
    // otherwise it returns once the queue is empty.
    void RunJobs(std::unique_lock<std::mutex>& lock, bool untilEnd);

    // Guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_ending = false;

    CWorkerThread m_thread;
};
