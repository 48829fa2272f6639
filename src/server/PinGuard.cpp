#include "server/PinGuard.h"

#include <algorithm>

bool CPinGuard::IsLockedOut(const std::string& peer, Clock::time_point now) const {
    utils::CAutoLock lock(m_mutex);
    const auto found = m_peers.find(peer);
    return found != m_peers.end() && now < found->second.lockedUntil;
}

bool CPinGuard::RecordFailure(const std::string& peer, Clock::time_point now) {
    utils::CAutoLock lock(m_mutex);
    Prune(now);
    PeerRecord& record = m_peers[peer];
    if (now < record.lockedUntil) {
        return false;
    }
    record.failures.push_back(now);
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
        if (failures.empty() && now >= it->second.lockedUntil) {
            it = m_peers.erase(it);
        } else {
            ++it;
        }
    }
}
