// One flood class's byte budget on a clock of its own: what it lets out,
// summaries included, keeps to the burst and the rate, and every line is
// either written or counted in a summary.

#include "foundation/detail/LogFloodBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using log_flood::CFloodBudget;
using log_flood::Clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kOverhead = 25;  // time, separator, line end

// The lines counted in a summary's text.
std::uint64_t Counted(const std::string& summary) {
    const std::string prefix = "Log flood: ";
    return summary.compare(0, prefix.size(), prefix) == 0 ? std::stoull(summary.substr(prefix.size()))
                                                         : 0;
}

TEST(LogFloodBudget, ItsSummariesCountAgainstTheBudget) {
    struct Case {
        const char* name;
        std::uint64_t lineBytes;
        int linesPerSecond;
    };
    // Lines as long as a summary, and shorter ones, whose summaries would
    // more than double what a flood writes were they free.
    const Case kCases[] = {
        {"lines of 100 bytes", 100, 2000},
        {"lines of 40 bytes", 40, 5000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        log_flood::Limits limits;
        limits.burstBytes = 4096;
        limits.bytesPerSecond = 1024;
        limits.summaryEvery = milliseconds(10000);
        const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
        CFloodBudget budget(limits, start);
        std::uint64_t written = 0;
        std::uint64_t lines = 0;
        std::uint64_t reported = 0;
        std::uint64_t summaries = 0;
        constexpr int kSeconds = 30;
        const int total = kSeconds * c.linesPerSecond;
        Clock::time_point now = start;
        for (int i = 0; i < total; ++i) {
            now = start + std::chrono::microseconds(1000000LL * i / c.linesPerSecond);
            std::string summary;
            if (budget.Admit(c.lineBytes, "peers", kOverhead, now, &summary)) {
                written += c.lineBytes;
                ++lines;
            }
            const std::string due = budget.TakeDueSummary("peers", kOverhead, now);
            for (const std::string* text : {static_cast<const std::string*>(&summary), &due}) {
                if (!text->empty()) {
                    written += text->size() + kOverhead;
                    reported += Counted(*text);
                    ++summaries;
                }
            }
        }
        // The flood has stopped: what it left out is reported once due.
        const std::string last =
            budget.TakeDueSummary("peers", kOverhead, now + limits.summaryEvery);
        reported += Counted(last);
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::printf("%s: %llu bytes written in %.0f s (%llu lines, %llu summaries), budget "
                    "%.0f\n",
                    c.name, static_cast<unsigned long long>(written), seconds,
                    static_cast<unsigned long long>(lines),
                    static_cast<unsigned long long>(summaries),
                    limits.burstBytes + limits.bytesPerSecond * seconds);
        EXPECT_LE(static_cast<double>(written),
                  static_cast<double>(limits.burstBytes) + limits.bytesPerSecond * seconds);
        EXPECT_EQ(static_cast<std::uint64_t>(total), lines + reported);
        EXPECT_GT(summaries, 0u);
    }
}

TEST(LogFloodBudget, ADueSummaryIsWrittenEvenWhenTheBudgetIsSpentAndThenRepaid) {
    log_flood::Limits limits;
    limits.burstBytes = 200;
    limits.bytesPerSecond = 100;
    limits.summaryEvery = milliseconds(1000);
    const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
    CFloodBudget budget(limits, start);
    std::string summary;
    ASSERT_TRUE(budget.Admit(200, "peers", kOverhead, start, &summary));
    EXPECT_TRUE(summary.empty());
    EXPECT_FALSE(budget.Admit(50, "peers", kOverhead, start, &summary));
    // Not yet due; then due, whatever the budget holds.
    EXPECT_TRUE(budget.TakeDueSummary("peers", kOverhead, start + milliseconds(999)).empty());
    const std::string due = budget.TakeDueSummary("peers", kOverhead, start + milliseconds(1000));
    EXPECT_EQ(1u, Counted(due));
    EXPECT_TRUE(budget.TakeDueSummary("peers", kOverhead, start + milliseconds(5000)).empty());
    // The summary was charged: a second later the budget holds the
    // second's 100 bytes less what the summary took, short of a line of
    // 150 that a free summary would have left room for.
    ASSERT_LT(due.size() + kOverhead, 100u);
    EXPECT_FALSE(budget.Admit(150, "peers", kOverhead, start + milliseconds(2000), &summary));
    EXPECT_TRUE(budget.Admit(100, "peers", kOverhead, start + milliseconds(10000), &summary));
    EXPECT_EQ(1u, Counted(summary));
}

}  // namespace
