/*
 * Runs posted work and one-shot timers on the loop thread in turns: each Turn sleeps until a Post,
 * Quit, the first timer or its deadline, runs all posted work taken in one swap, then every timer
 * already due. Run turns until Quit, RunSlice until its time is up.
 */
#include "platform/headless/HeadlessMainQueue.h"

#include <thread>
#include <utility>

namespace platform {

void CHeadlessMainQueue::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(work));
    }
    m_wake.notify_one();
}

TimerId CHeadlessMainQueue::StartTimer(double seconds, std::function<void()> work) {
    const TimerId id = m_nextTimer++;
    // A negative delay is clamped to zero, so StartTimer(-2, f) is due at once and runs in the
    // next turn.
    const Clock::time_point due =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    m_timers.emplace(std::make_pair(due, id), std::move(work));
    m_dueById.emplace(id, due);
    return id;
}

void CHeadlessMainQueue::CancelTimer(TimerId id) {
    // Unknown ids, and a timer that already fired (its id is dropped before it runs), are ignored,
    // so a timer may cancel itself harmlessly.
    const auto found = m_dueById.find(id);
    if (found == m_dueById.end()) {
        return;
    }
    m_timers.erase(std::make_pair(found->second, id));
    m_dueById.erase(found);
}

bool CHeadlessMainQueue::Turn(Clock::time_point deadline) {
    std::deque<std::function<void()>> posted;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Once Quit is set, work still queued in m_posted and pending timers are never run.
        if (m_quit) {
            return false;
        }
        Clock::time_point wakeAt = deadline;
        if (!m_timers.empty() && m_timers.begin()->first.first < wakeAt) {
            wakeAt = m_timers.begin()->first.first;
        }
        // Only posted work or Quit ends the wait early; a due timer shows up as the wait timing
        // out.
        m_wake.wait_until(lock, wakeAt, [this] { return m_quit || !m_posted.empty(); });
        posted.swap(m_posted);
    }
    for (std::function<void()>& work : posted) {
        work();
    }
    // Timers due now; one started by a running timer waits for the next turn.
    const Clock::time_point now = Clock::now();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        auto first = m_timers.begin();
        // The callback is moved out and both map entries are erased before it runs, so it may
        // start or cancel timers without upsetting this loop.
        std::function<void()> work = std::move(first->second);
        m_dueById.erase(first->first.second);
        m_timers.erase(first);
        work();
    }
    return true;
}

void CHeadlessMainQueue::RunSlice(double seconds) {
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
        if (!Turn(deadline)) {
            // After Quit the slice still lasts its time, so a caller waiting
            // in slices for a worker does not spin.
            std::this_thread::sleep_until(deadline);
        }
    }
}

void CHeadlessMainQueue::Run() {
    while (Turn(Clock::now() + std::chrono::hours(1))) {
    }
}

void CHeadlessMainQueue::Quit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
}

}  // namespace platform
