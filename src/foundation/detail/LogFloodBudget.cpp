/*
 * Keeps a byte count that grows with elapsed time at bytesPerSecond, capped at burstBytes, and
 * spends it on log lines. Admit either charges a line, plus any summary owed for earlier lines, or
 * counts the line as left out. TakeDueSummary forces that summary out once summaryEvery has passed
 * since the first line left out. Summary only formats the counters; each method that charges calls
 * Refill first, so the balance always reflects `now`.
 */
#include "foundation/detail/LogFloodBudget.h"

#include <algorithm>

namespace log_flood {

CFloodBudget::CFloodBudget(const Limits& limits, Clock::time_point now)
    : m_limits(limits), m_tokens(static_cast<double>(limits.burstBytes)), m_lastRefill(now) {}

void CFloodBudget::Refill(Clock::time_point now) {
    // A `now` no later than the last refill adds nothing and never moves m_lastRefill backwards.
    // Example: 1000 bytes held, 0.5 s later at 8192 bytes/s gives 5096, capped at burstBytes.
    if (now <= m_lastRefill) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_lastRefill).count();
    m_tokens = std::min(static_cast<double>(m_limits.burstBytes),
                        m_tokens + seconds * static_cast<double>(m_limits.bytesPerSecond));
    m_lastRefill = now;
}

bool CFloodBudget::Admit(std::uint64_t bytes, const std::string& kind, std::uint64_t overhead,
                         Clock::time_point now, std::string* summary) {
    Refill(now);
    // Formatted only when the line itself would fit.
    std::string owed;
    double cost = static_cast<double>(bytes);
    // If the line fits but line plus summary does not, the check below fails: the line is counted
    // as left out and `owed` is dropped unused.
    if (m_leftOutLines != 0 && m_tokens >= cost) {
        owed = Summary(kind, now);
        cost += static_cast<double>(owed.size() + overhead);
    }
    if (m_tokens >= cost) {
        m_tokens -= cost;
        m_leftOutLines = 0;
        m_leftOutBytes = 0;
        *summary = std::move(owed);
        return true;
    }
    if (m_leftOutLines == 0) {
        m_firstLeftOut = now;
    }
    ++m_leftOutLines;
    m_leftOutBytes += bytes;
    return false;
}

std::string CFloodBudget::TakeDueSummary(const std::string& kind, std::uint64_t overhead,
                                         Clock::time_point now) {
    if (m_leftOutLines == 0 || now - m_firstLeftOut < m_limits.summaryEvery) {
        return std::string();
    }
    Refill(now);
    std::string summary = Summary(kind, now);
    // Charged without a check, so m_tokens may drop below zero until later refills repay it.
    m_tokens -= static_cast<double>(summary.size() + overhead);
    m_leftOutLines = 0;
    m_leftOutBytes = 0;
    return summary;
}

std::string CFloodBudget::Summary(const std::string& kind, Clock::time_point now) const {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_firstLeftOut);
    // Whole seconds, at least 1, so the line reads naturally.
    const long long seconds = std::max<long long>(1, (waited.count() + 999) / 1000);
    return "Log flood: " + std::to_string(m_leftOutLines) + " lines (" +
           std::to_string(m_leftOutBytes) + " bytes) of " + kind + " left out in the last " +
           std::to_string(seconds) + " s";
}

}  // namespace log_flood
