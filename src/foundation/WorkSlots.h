#pragma once
// A fixed number of slots for work that needs much memory at once (parsing
// a list of hundreds of thousands of entries, decoding a large picture), so
// that however many connections ask at the same moment, only that many such
// jobs hold their memory together; the others wait their turn.
//
// Thread-safe: every method takes m_mutex. Each instance is a process-wide
// object of the kind of work it bounds, made once and never destroyed while
// a holder lives.

#include <cstdint>
#include <functional>

#include "foundation/AutoSection.h"
#include "foundation/OrvessaCrossPlatform.h"

class CWorkSlots {
public:
    // Holds one slot from a successful Acquire until it is destroyed or
    // Release()d. Move-only; an empty holder holds nothing.
    class CHolder {
    public:
        CHolder() = default;
        CHolder(CHolder&& other) noexcept : m_slots(other.m_slots) { other.m_slots = nullptr; }
        CHolder& operator=(CHolder&& other) noexcept;
        CHolder(const CHolder&) = delete;
        CHolder& operator=(const CHolder&) = delete;
        ~CHolder() { Release(); }

        bool IsHeld() const { return m_slots != nullptr; }
        void Release();

    private:
        friend class CWorkSlots;
        explicit CHolder(CWorkSlots* slots) : m_slots(slots) {}
        CWorkSlots* m_slots = nullptr;
    };

    // `slots` jobs at a time (at least one).
    explicit CWorkSlots(int slots);
    ~CWorkSlots();
    CWorkSlots(const CWorkSlots&) = delete;
    CWorkSlots& operator=(const CWorkSlots&) = delete;

    // Waits for a free slot and takes it. While waiting, `keepWaiting` (when
    // given) is asked about every kRecheckMs; once it answers false the wait
    // ends with an empty holder (a connection being stopped gives up).
    CHolder Acquire(const std::function<bool()>& keepWaiting = nullptr);

    // Slots taken right now.
    int InUse() const;
    int Capacity() const { return m_capacity; }

    static constexpr uint32_t kRecheckMs = 200;

private:
    void ReleaseOne();

    // Set at construction.
    const int m_capacity;
    // Manual reset: set whenever a slot is freed; a waiter resets it under
    // m_mutex before it waits, so a release in between is never missed.
    const OrvessaEventHandle m_freed;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    int m_inUse = 0;
};
