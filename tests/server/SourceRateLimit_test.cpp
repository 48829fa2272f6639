// The ration of discovery answers, on a clock the test moves: each source's
// burst and rate, the total over all sources, refusals that cost nothing,
// and the bound on how many sources it remembers.

#include <gtest/gtest.h>

#include <chrono>

#include "server/SourceRateLimit.h"

namespace {

using Clock = CSourceRateLimit::Clock;
using Verdict = CSourceRateLimit::Verdict;
using std::chrono::milliseconds;

CSourceRateLimit::Limits SmallLimits() {
    CSourceRateLimit::Limits limits;
    limits.perSourceBurst = 3;
    limits.perSourcePerSecond = 2;
    limits.totalBurst = 5;
    limits.totalPerSecond = 4;
    limits.maxSources = 4;
    return limits;
}

TEST(SourceRateLimit, EachSourceAndAllTogetherGetABurstThenTheirRate) {
    CSourceRateLimit limit(SmallLimits());
    const Clock::time_point t0 = Clock::now();
    bool first = false;
    struct Step {
        int atMs;
        uint32_t source;
        Verdict verdict;
        bool firstRefusal;
    };
    const Step kSteps[] = {
        {0, 1, Verdict::eAnswer, false},
        {0, 1, Verdict::eAnswer, false},
        {0, 1, Verdict::eAnswer, false},
        {0, 1, Verdict::eSourceOverRate, true},   // its burst is spent
        {0, 1, Verdict::eSourceOverRate, false},  // said once
        {0, 2, Verdict::eAnswer, false},          // another source is not held back
        {0, 2, Verdict::eAnswer, false},
        {0, 3, Verdict::eTotalOverRate, true},    // the total burst is spent
        {0, 3, Verdict::eTotalOverRate, false},
        {250, 3, Verdict::eAnswer, false},        // a quarter second refills one for all
        {250, 3, Verdict::eTotalOverRate, true},
        {500, 1, Verdict::eAnswer, false},        // source 1 has one again, so has the total
        {500, 1, Verdict::eSourceOverRate, true},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(std::to_string(step.atMs) + " ms, source " + std::to_string(step.source));
        EXPECT_EQ(step.verdict, limit.Admit(step.source, t0 + milliseconds(step.atMs), &first));
        EXPECT_EQ(step.firstRefusal, first);
    }
}

TEST(SourceRateLimit, RefusalsChargeTheSourceNothing) {
    CSourceRateLimit::Limits limits;
    limits.perSourceBurst = 2;
    limits.perSourcePerSecond = 0.001;
    limits.totalBurst = 1;
    limits.totalPerSecond = 1;
    CSourceRateLimit limit(limits);
    const Clock::time_point t0 = Clock::now();
    bool first = false;
    ASSERT_EQ(Verdict::eAnswer, limit.Admit(1, t0, &first));
    // A phone asking while a flood has spent the total ...
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Verdict::eTotalOverRate, limit.Admit(2, t0, &first));
    }
    // ... still has its whole burst once the total allows.
    EXPECT_EQ(Verdict::eAnswer, limit.Admit(2, t0 + milliseconds(1000), &first));
    EXPECT_EQ(Verdict::eAnswer, limit.Admit(2, t0 + milliseconds(2000), &first));
    EXPECT_EQ(Verdict::eSourceOverRate, limit.Admit(2, t0 + milliseconds(3000), &first));
}

TEST(SourceRateLimit, RemembersABoundedNumberOfSourcesAndForgetsQuietOnes) {
    CSourceRateLimit limit(SmallLimits());
    const Clock::time_point t0 = Clock::now();
    bool first = false;
    for (uint32_t source = 1; source <= 4; ++source) {
        ASSERT_EQ(Verdict::eAnswer, limit.Admit(source, t0, &first));
    }
    // Every remembered source is still busy: a fifth is refused, as many
    // spoofed ones would be, without growing the table.
    EXPECT_EQ(Verdict::eTotalOverRate, limit.Admit(5, t0 + milliseconds(300), &first));
    // Once their buckets have filled again they are forgotten to make room.
    EXPECT_EQ(Verdict::eAnswer, limit.Admit(5, t0 + milliseconds(2000), &first));
    EXPECT_EQ(Verdict::eAnswer, limit.Admit(6, t0 + milliseconds(2000), &first));
}

}  // namespace
