#pragma once
// The web site's login sessions. A browser that logs in gets a session id
// in a cookie; each authorised request moves the session's end to two
// minutes after it. At most kSlotCount sessions live at once; a login when
// all are live takes the one used longest ago, so a correct login is never
// left without an answer.
//
// Session ids are 128 bits from the kernel's random source, written as 32
// lower-case hexadecimal digits; a given id is compared with every live
// one in constant time. Time is the monotonic clock, read through a
// function the owner may replace (tests), so a change of the wall clock
// neither ends nor prolongs a session.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "foundation/AutoSection.h"

// Thread-safe: every method takes m_mutex, and the check that moves a
// session's end and the claiming of a slot each run as one step.
class CSessionTable {
public:
    using Clock = std::chrono::steady_clock;
    using ClockFunction = std::function<Clock::time_point()>;

    static constexpr size_t kSlotCount = 20;
    // A session ends this long after its last authorised request.
    static constexpr std::chrono::seconds kIdleLimit{120};
    static constexpr size_t kIdLength = 32;

    explicit CSessionTable(ClockFunction now = &Clock::now);
    CSessionTable(const CSessionTable&) = delete;
    CSessionTable& operator=(const CSessionTable&) = delete;

    // A new session in a free slot, or in the least recently used one when
    // every slot is live. Empty (logged) when the kernel gave no random
    // bytes; no session is made then.
    std::string Open();
    // True when `id` names a live session; its end then moves to now plus
    // kIdleLimit. Texts of another length never match.
    bool Touch(const std::string& id);
    // Ends every session but `keep` (which may be empty or dead).
    void CloseAllBut(const std::string& keep);
    // Ends every session.
    void Clear();
    size_t LiveCount() const;

private:
    struct Slot {
        std::array<char, kIdLength> id{};
        // Live while now is before it; a slot never used holds the epoch.
        Clock::time_point expire{};
    };

    // REQUIRES: m_mutex held.
    bool IsLive(const Slot& slot, Clock::time_point now) const { return now < slot.expire; }

    // Set at construction.
    const ClockFunction m_now;

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    std::array<Slot, kSlotCount> m_slots;
};
