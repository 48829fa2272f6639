/*
 * Keeps per-address lock-outs and a budget of wrong PINs shared by all addresses, every method
 * under m_mutex with the time passed in. MayCompare is asked before a PIN is compared and
 * RecordFailure after a wrong one. RecordFailure feeds both the address's failure list and the
 * shared deque, whose fullness sets the pause.
 */
#include "server/PinGuard.h"

#include <algorithm>

void CPinGuard::SetBudget(const Budget& budget) {
    utils::CAutoLock lock(m_mutex);
    m_budget = budget;
    // A budget of zero failures would count as spent before any wrong PIN, pausing pairing for
    // good.
    m_budget.failures = std::max<size_t>(m_budget.failures, 1);
}

CPinGuard::Budget CPinGuard::GetBudget() const {
    utils::CAutoLock lock(m_mutex);
    return m_budget;
}

void CPinGuard::Forget() {
    utils::CAutoLock lock(m_mutex);
    m_peers.clear();
    m_allFailures.clear();
    // A default time point is earlier than any `now`, so every "now <" test reads as not paused.
    m_pausedUntil = Clock::time_point{};
    m_spentUntil = Clock::time_point{};
}

bool CPinGuard::IsLockedOut(const std::string& peer, Clock::time_point now) const {
    utils::CAutoLock lock(m_mutex);
    const auto found = m_peers.find(peer);
    return found != m_peers.end() && now < found->second.lockedUntil;
}

bool CPinGuard::IsPairingPaused(Clock::time_point now) const {
    utils::CAutoLock lock(m_mutex);
    return now < m_pausedUntil;
}

std::vector<std::string> CPinGuard::LockedOutPeers(Clock::time_point now) const {
    utils::CAutoLock lock(m_mutex);
    std::vector<std::string> peers;
    for (const auto& [peer, record] : m_peers) {
        if (now < record.lockedUntil) {
            peers.push_back(peer);
        }
    }
    return peers;
}

bool CPinGuard::BudgetSpent(Clock::time_point now) {
    // Drops failures a whole window old: with a ten-minute window, one at 12:00 leaves at 12:10.
    while (!m_allFailures.empty() && now - m_allFailures.front() >= m_budget.window) {
        m_allFailures.pop_front();
    }
    // Once spent, it stays spent until a whole window has passed without a
    // wrong PIN; otherwise the oldest failures would leave the window one by
    // one and refill it while the guessing goes on.
    return m_allFailures.size() >= m_budget.failures || now < m_spentUntil;
}

bool CPinGuard::MayCompare(const std::string& peer, Clock::time_point now) {
    utils::CAutoLock lock(m_mutex);
    const auto found = m_peers.find(peer);
    if (found != m_peers.end() && now < found->second.lockedUntil) {
        return false;
    }
    if (now < m_pausedUntil) {
        return false;
    }
    // While spent, this comparison is still allowed but starts a new pause, so callers arriving
    // meanwhile are refused until it ends.
    if (BudgetSpent(now)) {
        m_pausedUntil = now + m_budget.pause;
    }
    return true;
}

bool CPinGuard::RecordFailure(const std::string& peer, Clock::time_point now,
                              bool* budgetSpent) {
    utils::CAutoLock lock(m_mutex);
    Prune(now);
    m_allFailures.push_back(now);
    // Once the deque is full it stays full, and the budget stays spent while failures keep coming.
    while (m_allFailures.size() > m_budget.failures) {
        m_allFailures.pop_front();
    }
    const bool spent = BudgetSpent(now);
    if (spent) {
        m_pausedUntil = now + m_budget.pause;
        // Each failure that finds the budget spent pushes m_spentUntil a full window further.
        m_spentUntil = now + m_budget.window;
    }
    if (budgetSpent != nullptr) {
        *budgetSpent = spent;
    }

    // operator[] creates a record for a new address; Prune above removes stale ones.
    PeerRecord& record = m_peers[peer];
    if (now < record.lockedUntil) {
        return false;
    }
    record.failures.push_back(now);
    // The fifth failure within kWindow locks for kLockout. The list is cleared so the count
    // restarts once the lock-out ends.
    if (record.failures.size() >= kFailureLimit) {
        record.lockedUntil = now + kLockout;
        record.failures.clear();
        return true;
    }
    return false;
}

void CPinGuard::Prune(Clock::time_point now) {
    // Keeps the map small when many addresses fail once and never return.
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        std::vector<Clock::time_point>& failures = it->second.failures;
        failures.erase(std::remove_if(failures.begin(), failures.end(),
                                      [&](Clock::time_point t) { return now - t >= kWindow; }),
                       failures.end());
        // Dropped only when nothing recent is counted and any lock-out is over, so a locked
        // address is never forgotten early.
        if (failures.empty() && now >= it->second.lockedUntil) {
            it = m_peers.erase(it);
        } else {
            ++it;
        }
    }
}
