/*
 * Decides whether a discovery request gets an answer, using token buckets: one for each source
 * address, kept in m_sources, and one shared total. Admit adds a full bucket for an unknown
 * source, refills that bucket and the total for the time that has passed, and charges one token to
 * each only when both hold at least one. When the map is full, ForgetQuietSources drops the
 * addresses whose buckets are full again; a scan that drops none holds off further scans for 250
 * ms.
 */
#include "server/SourceRateLimit.h"

#include <algorithm>
#include <iterator>

namespace {

// How long a scan for quiet addresses that found none holds off the next.
constexpr std::chrono::milliseconds kForgetScanPause{250};

}  // namespace

// The total bucket starts full, and the first forget scan may run at once.
CSourceRateLimit::CSourceRateLimit(const Limits& limits) : m_limits(limits) {
    m_total.tokens = m_limits.totalBurst;
    m_total.refilled = Clock::now();
    m_nextForgetScan = m_total.refilled;
}

void CSourceRateLimit::Refill(Bucket& bucket, double burst, double perSecond,
                              Clock::time_point now) {
    // A time not after the last refill adds nothing, so repeated or out-of-order timestamps never
    // add tokens. Example with the defaults: 0.5 s after the last refill a bucket at 5 gains 0.5 ×
    // 4 = 2 and reaches 7, where a larger gain would stop at the burst of 8.
    if (now <= bucket.refilled) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
    bucket.tokens = std::min(burst, bucket.tokens + seconds * perSecond);
    bucket.refilled = now;
}

bool CSourceRateLimit::ForgetQuietSources(Clock::time_point now) {
    if (now < m_nextForgetScan) {
        return false;
    }
    const size_t before = m_sources.size();
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        Refill(it->second, m_limits.perSourceBurst, m_limits.perSourcePerSecond, now);
        // A bucket back at its full burst would start the same if the address came again, so
        // forgetting it loses nothing. With the defaults that takes at most 8 / 4 = 2 s without a
        // charge.
        it = it->second.tokens >= m_limits.perSourceBurst ? m_sources.erase(it) : std::next(it);
    }
    if (m_sources.size() == before) {
        m_nextForgetScan = now + kForgetScanPause;
        return false;
    }
    return true;
}

CSourceRateLimit::Verdict CSourceRateLimit::Admit(uint32_t source, Clock::time_point now,
                                                  bool* firstRefusal) {
    *firstRefusal = false;
    auto found = m_sources.find(source);
    if (found == m_sources.end()) {
        // Only a new address can be refused for lack of room; a remembered one is never evicted to
        // make room.
        if (m_sources.size() >= m_limits.maxSources && !ForgetQuietSources(now)) {
            *firstRefusal = !m_total.refusing;
            m_total.refusing = true;
            return Verdict::eTotalOverRate;
        }
        Bucket fresh;
        fresh.tokens = m_limits.perSourceBurst;
        fresh.refilled = now;
        found = m_sources.emplace(source, fresh).first;
    }
    Bucket& own = found->second;
    Refill(own, m_limits.perSourceBurst, m_limits.perSourcePerSecond, now);
    Refill(m_total, m_limits.totalBurst, m_limits.totalPerSecond, now);
    // The source's own check comes first, so a source over its own rate gets eSourceOverRate even
    // when the total is spent too.
    if (own.tokens < 1) {
        *firstRefusal = !own.refusing;
        own.refusing = true;
        return Verdict::eSourceOverRate;
    }
    if (m_total.tokens < 1) {
        *firstRefusal = !m_total.refusing;
        m_total.refusing = true;
        return Verdict::eTotalOverRate;
    }
    own.tokens -= 1;
    m_total.tokens -= 1;
    own.refusing = false;
    m_total.refusing = false;
    return Verdict::eAnswer;
}
