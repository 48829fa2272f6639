#include "app/BridgeWorker.h"

#include <utility>

CBridgeWorker::~CBridgeWorker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.Stop();
}

void CBridgeWorker::Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Starts nothing while the thread runs.
    if (m_thread.Start(&CBridgeWorker::Loop, this) == CWorkerThread::StartResult::eStarted) {
        lock.unlock();
        m_changed.notify_all();
        return;
    }
    // No thread to be had: the jobs run here, the window standing still
    // meanwhile.
    RunJobs(lock, false);
}

void CBridgeWorker::WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

uint32_t CBridgeWorker::Loop(void* worker) {
    auto* const self = static_cast<CBridgeWorker*>(worker);
    std::unique_lock<std::mutex> lock(self->m_mutex);
    self->RunJobs(lock, true);
    return 0;
}

void CBridgeWorker::RunJobs(std::unique_lock<std::mutex>& lock, bool untilEnd) {
    for (;;) {
        m_changed.wait(lock, [this, untilEnd] {
            return m_jobs.empty() ? m_ending || !untilEnd : !m_busy;
        });
        if (m_jobs.empty()) {
            return;  // ending, or done here, with every queued job run
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
