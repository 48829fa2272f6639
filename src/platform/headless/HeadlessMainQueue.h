#pragma once
// The main loop of the headless shell: posted work and one-shot timers on
// the thread that calls Run, waiting on a condition variable in between.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/IMainQueue.h"

namespace platform {

// Post and Quit are thread-safe (take m_mutex); the rest belongs to the
// thread that runs the loop. Work runs without the lock held.
class CHeadlessMainQueue final : public IMainQueue {
public:
    CHeadlessMainQueue() = default;
    CHeadlessMainQueue(const CHeadlessMainQueue&) = delete;
    CHeadlessMainQueue& operator=(const CHeadlessMainQueue&) = delete;

    void Post(std::function<void()> work) override;
    TimerId StartTimer(double seconds, std::function<void()> work) override;
    void CancelTimer(TimerId id) override;
    void RunSlice(double seconds) override;
    void Run() override;
    void Quit() override;

private:
    using Clock = std::chrono::steady_clock;

    // Runs what is due; waits until `deadline` at most for more. False once
    // Quit was called.
    bool Turn(Clock::time_point deadline);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex.
    std::deque<std::function<void()>> m_posted;
    bool m_quit = false;

    // Loop thread only. Keyed by (due time, id) so equal times keep order.
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> m_timers;
    std::map<TimerId, Clock::time_point> m_dueById;
    TimerId m_nextTimer = 1;
};

}  // namespace platform
