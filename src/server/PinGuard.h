#pragma once
// Slows PIN guessing. A peer address that sent too many wrong PINs in a
// short time is refused for a while, whatever PIN it sends; and because an
// attacker can spread guesses over many addresses, all addresses together
// have a budget of wrong PINs too: once it is spent the PIN is replaced
// (by the caller) and new devices cannot pair for a while. The budget stays
// spent until a whole window passes without a wrong PIN, and meanwhile each
// pause lets one PIN through to be compared, so guessing from any number of
// addresses gets about one try a minute: days for the 9,000 PINs there
// are, not seconds.

#include <chrono>
#include <cstddef>
#include <deque>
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

    // The budget of all addresses together.
    struct Budget {
        // Wrong PINs within `window` that spend it.
        size_t failures = 20;
        Clock::duration window = std::chrono::minutes(10);
        // How long new pairings wait once it is spent.
        Clock::duration pause = std::chrono::minutes(1);
    };

    CPinGuard() = default;
    CPinGuard(const CPinGuard&) = delete;
    CPinGuard& operator=(const CPinGuard&) = delete;

    // Replaces the budget (tests shorten it); what was counted stays.
    void SetBudget(const Budget& budget);
    Budget GetBudget() const;
    // Forgets every failure, lock-out and pause; the budget stays.
    void Forget();

    bool IsLockedOut(const std::string& peer, Clock::time_point now) const;
    bool IsPairingPaused(Clock::time_point now) const;
    // The addresses locked out at `now`, in address order.
    std::vector<std::string> LockedOutPeers(Clock::time_point now) const;

    // Whether a PIN from `peer` may be compared now: false while the address
    // is locked out or pairing is paused. While the budget stays spent, the
    // comparison this allows starts the next pause at once, so only one PIN
    // at a time is compared however many arrive together.
    bool MayCompare(const std::string& peer, Clock::time_point now);

    // Counts one refused PIN (one that was compared). The kFailureLimit-th
    // within kWindow from `peer` starts its lock-out and returns true;
    // failures while locked out do not extend it. `budgetSpent`, when given,
    // is set when this failure spends the budget of all addresses (the
    // pause then starts from `now`).
    bool RecordFailure(const std::string& peer, Clock::time_point now,
                       bool* budgetSpent = nullptr);

private:
    struct PeerRecord {
        std::vector<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point lockedUntil{};
    };
    void Prune(Clock::time_point now);
    // REQUIRES: m_mutex held.
    bool BudgetSpent(Clock::time_point now);

    // Guarded by m_mutex.
    mutable utils::CAutoSection m_mutex;
    std::map<std::string, PeerRecord> m_peers;
    Budget m_budget;
    // Failures of every address within the budget's window, oldest first;
    // never more than the budget holds.
    std::deque<Clock::time_point> m_allFailures;
    Clock::time_point m_pausedUntil{};
    // The budget counts as spent until then (a window after the last
    // failure that found it spent).
    Clock::time_point m_spentUntil{};
};
