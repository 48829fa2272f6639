#pragma once
// Slows PIN guessing: a peer address that sent too many wrong PINs in a
// short time is refused for a while, whatever PIN it sends.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "foundation/AutoSection.h"

// Thread-safe: every method takes m_mutex. Time is passed in, so tests need
// no clock. Forgets an address once its failures are older than the window
// and its lock-out has ended.
class CPinGuard {
public:
    using Clock = std::chrono::steady_clock;

    // Five refused PINs within a minute lock the address out for a minute.
    static constexpr size_t kFailureLimit = 5;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kLockout{60};

    CPinGuard() = default;
    CPinGuard(const CPinGuard&) = delete;
    CPinGuard& operator=(const CPinGuard&) = delete;

    bool IsLockedOut(const std::string& peer, Clock::time_point now) const;
    // Counts one refused PIN; the kFailureLimit-th within kWindow starts the
    // lock-out (and returns true). Failures while locked out do not extend
    // it.
    bool RecordFailure(const std::string& peer, Clock::time_point now);

private:
    struct PeerRecord {
        std::vector<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point lockedUntil{};
    };
    void Prune(Clock::time_point now);

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    std::map<std::string, PeerRecord> m_peers;
};
