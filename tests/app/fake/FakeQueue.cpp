/*
 * Implements the hand-turned queue on a virtual clock. Post appends work to a mutex-guarded deque
 * from any thread. Timers live in a map ordered by (due time, id), with a second map from id to
 * due time so a timer can be cancelled by id. Advance walks the clock from timer to timer, running
 * each timer and then draining posted work before it moves on. RunSlice and Run are built on
 * Advance and RunPending.
 */
#include "app/fake/FakeQueue.h"

#include <chrono>
#include <thread>

namespace fake {

void CFakeQueue::Post(std::function<void()> work) {
    // onPost runs before the lock is taken, so a test can hold a posting thread there without
    // blocking the queue.
    if (onPost) {
        onPost();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back(std::move(work));
}

platform::TimerId CFakeQueue::StartTimer(double seconds, std::function<void()> work) {
    // Ids only grow, so timers with equal due times still have distinct keys and fire in the order
    // they were started.
    const platform::TimerId id = m_nextTimer++;
    const double due = Now() + seconds;
    m_timers.emplace(std::make_pair(due, id), std::move(work));
    m_dueById.emplace(id, due);
    return id;
}

// An unknown id does nothing, and so does the id of a timer that already fired, because firing
// erases its m_dueById entry.
void CFakeQueue::CancelTimer(platform::TimerId id) {
    const auto found = m_dueById.find(id);
    if (found != m_dueById.end()) {
        m_timers.erase(std::make_pair(found->second, id));
        m_dueById.erase(found);
    }
}

void CFakeQueue::RunPending() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_posted.empty()) {
                return;
            }
            // The work is moved out and run only after the lock is released, so it can Post again
            // without deadlock, and the loop then picks that work up.
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        work();
    }
}

void CFakeQueue::Advance(double seconds) {
    const double target = Now() + seconds;
    RunPending();
    // A small tolerance so that sums of decimal delays land on their frame.
    while (!m_timers.empty() && m_timers.begin()->first.first <= target + 1e-9) {
        auto first = m_timers.begin();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The clock moves to the timer's own due time first, so a timer started from the
            // callback counts from there. For example, in Advance(1.0), a timer due at 0.3 that
            // starts a 0.5 timer makes one due at 0.8, and that one fires in the same call.
            m_now = first->first.first;
        }
        // The entry is taken out of both maps before it runs, so the callback may start or cancel
        // timers without invalidating `first`.
        std::function<void()> work = std::move(first->second);
        m_dueById.erase(first->first.second);
        m_timers.erase(first);
        work();
        RunPending();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The clock always ends exactly at the target, even when the last timer fired earlier.
    m_now = target;
}

void CFakeQueue::RunSlice(double seconds) {
    ++m_slices;
    Advance(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CFakeQueue::Run() {
    while (!QuitCalled()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_posted.empty()) {
                return;
            }
        }
        RunPending();
    }
}

void CFakeQueue::Quit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
}

double CFakeQueue::Now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

bool CFakeQueue::QuitCalled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quit;
}

}  // namespace fake
