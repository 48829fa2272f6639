/*
 * Implements a counting gate with first-come ordering: Acquire queues a ticket and waits on
 * m_changed until that ticket is at the front and enough slots are free. Holders return slots
 * through Give, which wakes the waiters. TryAcquire never queues and yields to anyone already
 * waiting.
 */
#include "foundation/WorkSlots.h"

#include <algorithm>
#include <chrono>

// A capacity below one becomes one, so CWorkSlots(0) still lets one job run.
CWorkSlots::CWorkSlots(int slots) : m_capacity(slots < 1 ? 1 : slots) {}

CWorkSlots::CHolder& CWorkSlots::CHolder::operator=(CHolder&& other) noexcept {
    if (this != &other) {
        // The held slots go back before the other holder's are taken over, so none leak.
        Release();
        m_slots = other.m_slots;
        m_count = other.m_count;
        other.m_slots = nullptr;
        other.m_count = 0;
    }
    return *this;
}

void CWorkSlots::CHolder::Release() {
    if (m_slots != nullptr) {
        m_slots->Give(m_count);
        m_slots = nullptr;
        m_count = 0;
    }
}

void CWorkSlots::CHolder::KeepOnly(int count) {
    // Holding 4, KeepOnly(0) keeps 1 and gives back 3.
    count = std::max(count, 1);
    if (m_slots != nullptr && m_count > count) {
        m_slots->Give(m_count - count);
        m_count = count;
    }
}

int CWorkSlots::Bounded(int count) const {
    // With capacity 4, a request of 10 becomes 4 and one of -3 becomes 1, so a request always fits
    // an empty pool.
    return std::min(std::max(count, 1), m_capacity);
}

CWorkSlots::CHolder CWorkSlots::TryAcquire(int count) {
    count = Bounded(count);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_waiting.empty() || m_inUse + count > m_capacity) {
        return CHolder();
    }
    m_inUse += count;
    return CHolder(this, count);
}

CWorkSlots::CHolder CWorkSlots::Acquire(int count, const std::function<bool()>& keepWaiting) {
    count = Bounded(count);
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t ticket = m_nextTicket++;
    m_waiting.push_back(ticket);
    for (;;) {
        if (m_waiting.front() == ticket && m_inUse + count <= m_capacity) {
            m_inUse += count;
            m_waiting.pop_front();
            // The next waiter may fit in what is still free.
            m_changed.notify_all();
            return CHolder(this, count);
        }
        if (keepWaiting) {
            // Asked without the lock: it may take locks of its own.
            lock.unlock();
            const bool keep = keepWaiting();
            lock.lock();
            if (!keep) {
                m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
                m_changed.notify_all();  // the head may have changed
                return CHolder();
            }
            // What changed meanwhile is looked at before waiting again.
            if (m_waiting.front() == ticket && m_inUse + count <= m_capacity) {
                continue;
            }
        }
        (void)m_changed.wait_for(lock, std::chrono::milliseconds(kRecheckMs));
    }
}

void CWorkSlots::Give(int count) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inUse = std::max(m_inUse - count, 0);
    }
    // The notification comes after the lock is dropped, so woken waiters can take it at once.
    m_changed.notify_all();
}

int CWorkSlots::InUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inUse;
}
