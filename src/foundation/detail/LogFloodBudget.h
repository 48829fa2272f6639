#pragma once
// The byte budget of one flood class of log lines: a token bucket that lets
// a burst through and then a steady trickle, and counts what it holds back
// so the log can say how much it left out.

#include <chrono>
#include <cstdint>
#include <string>

namespace log_flood {

using Clock = std::chrono::steady_clock;

struct Limits {
    std::uint64_t burstBytes = 64 * 1024;
    std::uint64_t bytesPerSecond = 8 * 1024;
    std::chrono::milliseconds summaryEvery{10000};
};

// One class's budget. One thread at a time (the log's section guards it).
class CFloodBudget {
public:
    CFloodBudget(const Limits& limits, Clock::time_point now);

    // True when a line of `bytes` may be written at `now` (it is then
    // charged); false when it is left out (it is then counted).
    bool Admit(std::uint64_t bytes, Clock::time_point now);

    // The summary line owed at `now`, or empty: one is owed when lines were
    // left out and either `lineAdmitted` (a line of the class goes out
    // next, so the summary goes first) or the summary interval has passed
    // since the first line left out. Resets the count once it is owed.
    std::string TakeSummary(const std::string& kind, bool lineAdmitted, Clock::time_point now);

    void SetLimits(const Limits& limits) { m_limits = limits; }

private:
    void Refill(Clock::time_point now);

    Limits m_limits;
    double m_tokens;
    Clock::time_point m_lastRefill;
    std::uint64_t m_leftOutLines = 0;
    std::uint64_t m_leftOutBytes = 0;
    Clock::time_point m_firstLeftOut;
};

}  // namespace log_flood
