#pragma once
// A fixed number of slots for work that needs much memory at once (parsing
// a list of hundreds of thousands of entries, decoding a large picture,
// reading a large message body), so that however many connections ask at the
// same moment, only so much such work holds its memory together; the others
// wait their turn. A job may take several slots at once (a share of a memory
// budget in proportion to what it needs); waiters are served in the order
// they came, so a large job is not kept waiting for ever by small ones.
//
// Thread-safe: every method takes m_mutex. Each instance is a process-wide
// object of the kind of work it bounds, made once and never destroyed while
// a holder lives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class CWorkSlots {
public:
    // Holds the slots of one successful Acquire until it is destroyed or
    // Release()d. Move-only; an empty holder holds nothing.
    class CHolder {
    public:
        CHolder() = default;
        CHolder(CHolder&& other) noexcept : m_slots(other.m_slots), m_count(other.m_count) {
            other.m_slots = nullptr;
            other.m_count = 0;
        }
        CHolder& operator=(CHolder&& other) noexcept;
        CHolder(const CHolder&) = delete;
        CHolder& operator=(const CHolder&) = delete;
        ~CHolder() { Release(); }

        bool IsHeld() const { return m_slots != nullptr; }
        // Slots held; 0 when empty.
        int Count() const { return m_count; }
        void Release();
        // Gives back all but `count` slots (at least one stays held); for
        // work whose need shrinks as it goes. Does nothing on an empty
        // holder or when it holds no more than that.
        void KeepOnly(int count);

    private:
        friend class CWorkSlots;
        CHolder(CWorkSlots* slots, int count) : m_slots(slots), m_count(count) {}
        CWorkSlots* m_slots = nullptr;
        int m_count = 0;
    };

    // `slots` slots in all (at least one).
    explicit CWorkSlots(int slots);
    CWorkSlots(const CWorkSlots&) = delete;
    CWorkSlots& operator=(const CWorkSlots&) = delete;

    // Waits until `count` slots (at least one, at most the capacity: a job
    // larger than the whole runs alone) are free and no earlier waiter is
    // still waiting, and takes them. While waiting, `keepWaiting` (when
    // given) is asked about every kRecheckMs, without the lock held; once it
    // answers false the wait ends with an empty holder (a connection being
    // stopped gives up).
    CHolder Acquire(int count, const std::function<bool()>& keepWaiting = nullptr);
    CHolder Acquire(const std::function<bool()>& keepWaiting = nullptr) {
        return Acquire(1, keepWaiting);
    }
    // Takes `count` slots (bounded as above) only when that needs no wait:
    // they are free and nobody is waiting. Otherwise an empty holder.
    CHolder TryAcquire(int count);

    // Slots taken right now.
    int InUse() const;
    int Capacity() const { return m_capacity; }

    static constexpr uint32_t kRecheckMs = 200;

private:
    int Bounded(int count) const;
    void Give(int count);

    // Set at construction.
    const int m_capacity;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    // Notified whenever slots are freed or the head of the queue changes.
    std::condition_variable m_changed;
    int m_inUse = 0;
    // Tickets of the waiters in the order they came; the first is served
    // first.
    std::deque<uint64_t> m_waiting;
    uint64_t m_nextTicket = 0;
};
