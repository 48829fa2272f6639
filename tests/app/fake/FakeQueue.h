#pragma once
// A main loop turned by hand on a virtual clock: work posted from any
// thread waits for RunPending, and timers fire only as the test advances
// the clock, so timings are checked exactly and without waiting.

#include <functional>
#include <map>
#include <mutex>
#include <deque>

#include "platform/IMainQueue.h"

namespace fake {

// Post and Quit are thread-safe; the rest belongs to the test's thread.
class CFakeQueue final : public platform::IMainQueue {
public:
    void Post(std::function<void()> work) override;
    platform::TimerId StartTimer(double seconds, std::function<void()> work) override;
    void CancelTimer(platform::TimerId id) override;
    // Runs what was posted, advances the clock by `seconds` (firing the
    // timers due on the way) and lets the real clock pass a millisecond,
    // so a worker thread the caller waits for gets its turn.
    void RunSlice(double seconds) override;
    // Runs posted work until Quit or until nothing is left.
    void Run() override;
    void Quit() override;

    // Runs posted work (also work posted meanwhile) until none is left.
    void RunPending();
    // Moves the clock forward, firing each timer at its own time, and runs
    // posted work after each.
    void Advance(double seconds);

    double Now() const;
    size_t PendingTimers() const { return m_timers.size(); }
    // Runs first in every Post, on the posting thread, outside the lock:
    // a test holds a poster there. Set it before other threads post.
    std::function<void()> onPost;
    size_t SlicesRun() const { return m_slices; }
    bool QuitCalled() const;

private:
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::deque<std::function<void()>> m_posted;
    bool m_quit = false;
    double m_now = 0;

    std::map<std::pair<double, platform::TimerId>, std::function<void()>> m_timers;
    std::map<platform::TimerId, double> m_dueById;
    platform::TimerId m_nextTimer = 1;
    size_t m_slices = 0;
};

}  // namespace fake
