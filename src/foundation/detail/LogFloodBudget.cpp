#include "foundation/detail/LogFloodBudget.h"

#include <algorithm>

namespace log_flood {

CFloodBudget::CFloodBudget(const Limits& limits, Clock::time_point now)
    : m_limits(limits), m_tokens(static_cast<double>(limits.burstBytes)), m_lastRefill(now) {}

void CFloodBudget::Refill(Clock::time_point now) {
    if (now <= m_lastRefill) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_lastRefill).count();
    m_tokens = std::min(static_cast<double>(m_limits.burstBytes),
                        m_tokens + seconds * static_cast<double>(m_limits.bytesPerSecond));
    m_lastRefill = now;
}

bool CFloodBudget::Admit(std::uint64_t bytes, Clock::time_point now) {
    Refill(now);
    if (m_tokens >= static_cast<double>(bytes)) {
        m_tokens -= static_cast<double>(bytes);
        return true;
    }
    if (m_leftOutLines == 0) {
        m_firstLeftOut = now;
    }
    ++m_leftOutLines;
    m_leftOutBytes += bytes;
    return false;
}

std::string CFloodBudget::TakeSummary(const std::string& kind, bool lineAdmitted,
                                      Clock::time_point now) {
    if (m_leftOutLines == 0) {
        return std::string();
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_firstLeftOut);
    if (!lineAdmitted && waited < m_limits.summaryEvery) {
        return std::string();
    }
    // Whole seconds, at least 1, so the line reads naturally.
    const long long seconds = std::max<long long>(1, (waited.count() + 999) / 1000);
    std::string summary = "Log flood: " + std::to_string(m_leftOutLines) + " lines (" +
                          std::to_string(m_leftOutBytes) + " bytes) of " + kind +
                          " left out in the last " + std::to_string(seconds) + " s";
    m_leftOutLines = 0;
    m_leftOutBytes = 0;
    return summary;
}

}  // namespace log_flood
