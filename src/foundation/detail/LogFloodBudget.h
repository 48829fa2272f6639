#pragma once
// The byte budget of one flood class of log lines: a token bucket that lets
// a burst through and then a steady trickle, and counts what it holds back
// so the log can say how much it left out. The summaries saying so are
// charged to the same budget, so a flood's output, summaries included,
// keeps to the burst and the rate.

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

    // True when a line of `bytes` may be written at `now`, together with
    // the summary owed for lines left out before it, which `summary` then
    // gets (empty when none is owed; it goes first) and whose written size
    // is its text and `overhead`: both are charged, and the count starts
    // again. False when the budget holds less than both: the line is left
    // out and counted, `summary` untouched.
    bool Admit(std::uint64_t bytes, const std::string& kind, std::uint64_t overhead,
               Clock::time_point now, std::string* summary);

    // The summary owed at `now` by a class whose first line left out is
    // the summary interval old, or empty. It is written whatever the budget
    // holds, so a flood that stopped is still reported, and charged (the
    // budget may go below nothing, which the class's next lines repay);
    // the count starts again.
    std::string TakeDueSummary(const std::string& kind, std::uint64_t overhead,
                               Clock::time_point now);

    void SetLimits(const Limits& limits) { m_limits = limits; }

private:
    void Refill(Clock::time_point now);
    // The summary of what was left out, as of `now`.
    std::string Summary(const std::string& kind, Clock::time_point now) const;

    Limits m_limits;
    double m_tokens;
    Clock::time_point m_lastRefill;
    std::uint64_t m_leftOutLines = 0;
    std::uint64_t m_leftOutBytes = 0;
    Clock::time_point m_firstLeftOut;
};

}  // namespace log_flood
