// The PIN: its form, that every digit can occur, the comparison, and the
// per-address back-off after repeated wrong PINs.

#include <gtest/gtest.h>

#include <set>

#include "server/CServerCore.h"
#include "server/PinCode.h"
#include "server/PinGuard.h"

namespace {

TEST(MakePinCode, FourDigitsNeverLeadingZeroAndEveryDigitOccurs) {
    std::set<char> firstDigits;
    std::set<char> otherDigits;
    std::set<std::string> distinct;
    for (int i = 0; i < 2000; ++i) {
        const std::string pin = MakePinCode();
        ASSERT_EQ(4u, pin.size()) << pin;
        ASSERT_TRUE(pin[0] >= '1' && pin[0] <= '9') << pin;
        for (size_t j = 1; j < 4; ++j) {
            ASSERT_TRUE(pin[j] >= '0' && pin[j] <= '9') << pin;
            otherDigits.insert(pin[j]);
        }
        firstDigits.insert(pin[0]);
        distinct.insert(pin);
    }
    // 2000 draws miss a digit only with negligible probability; a generator
    // stuck on a value or a range misses many.
    EXPECT_EQ(9u, firstDigits.size());
    EXPECT_EQ(10u, otherDigits.size());
    EXPECT_GT(distinct.size(), 1500u);
}

TEST(PinCodesEqual, WholeTextsOnly) {
    struct Case {
        const char* given;
        const char* expected;
        bool equal;
    };
    const Case kCases[] = {
        {"1234", "1234", true},   {"1235", "1234", false}, {"0234", "1234", false},
        {"123", "1234", false},   {"12345", "1234", false}, {"", "1234", false},
        {"1234 ", "1234", false}, {"", "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.given) + " vs " + c.expected);
        EXPECT_EQ(c.equal, PinCodesEqual(c.given, c.expected));
    }
    // A NUL inside does not end the comparison early.
    EXPECT_FALSE(PinCodesEqual(std::string("12\0" "4", 4), "1234"));
}

TEST(CPinGuard, FiveFailuresWithinAMinuteLockTheAddressForAMinute) {
    using std::chrono::seconds;
    const CPinGuard::Clock::time_point t0{seconds(1000)};
    struct Case {
        const char* name;
        std::vector<int> failuresAt;  // seconds after t0, all from "peer"
        int checkAt;
        bool locked;
    };
    const Case kCases[] = {
        {"four failures", {0, 1, 2, 3}, 4, false},
        {"fifth failure locks", {0, 1, 2, 3, 4}, 4, true},
        {"still locked just before the minute", {0, 1, 2, 3, 4}, 63, true},
        {"unlocked after the minute", {0, 1, 2, 3, 4}, 64, false},
        {"spread beyond the window", {0, 20, 40, 60, 80}, 80, false},
        {"old failures drop out", {0, 1, 2, 3, 61}, 61, false},
        {"failures while locked do not extend it", {0, 1, 2, 3, 4, 30, 50}, 64, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CPinGuard guard;
        for (int at : c.failuresAt) {
            guard.RecordFailure("10.0.0.7", t0 + seconds(at));
        }
        EXPECT_EQ(c.locked, guard.IsLockedOut("10.0.0.7", t0 + seconds(c.checkAt)));
        EXPECT_FALSE(guard.IsLockedOut("10.0.0.8", t0 + seconds(c.checkAt)));
    }
}

TEST(CPinGuard, ReportsTheFailureThatStartsTheLockout) {
    CPinGuard guard;
    const CPinGuard::Clock::time_point t0{std::chrono::seconds(50)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(guard.RecordFailure("peer", t0));
    }
    EXPECT_TRUE(guard.RecordFailure("peer", t0));
    EXPECT_FALSE(guard.RecordFailure("peer", t0));  // already locked
}

TEST(CPinGuard, WrongPinsFromAllAddressesSpendTheBudgetAndPausePairing) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    const CPinGuard::Clock::time_point t0{seconds(5000)};
    CPinGuard guard;
    auto peer = [](int i) { return "10.1.0." + std::to_string(i); };
    bool spent = false;
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(guard.MayCompare(peer(i), t0 + seconds(i)));
        guard.RecordFailure(peer(i), t0 + seconds(i), &spent);
        EXPECT_FALSE(spent) << i;
    }
    EXPECT_FALSE(guard.IsPairingPaused(t0 + seconds(19)));
    guard.RecordFailure(peer(19), t0 + seconds(19), &spent);
    EXPECT_TRUE(spent);  // the twentieth within ten minutes

    struct Check {
        const char* name;
        CPinGuard::Clock::duration at;  // after the twentieth failure
        bool paused;
    };
    const Check kPaused[] = {
        {"at once", seconds(0), true},
        {"just before the minute", seconds(59), true},
    };
    for (const Check& c : kPaused) {
        SCOPED_TRACE(c.name);
        const auto when = t0 + seconds(19) + c.at;
        EXPECT_EQ(c.paused, guard.IsPairingPaused(when));
        EXPECT_FALSE(guard.MayCompare("10.2.0.1", when));  // a fresh address too
        EXPECT_FALSE(guard.IsLockedOut("10.2.0.1", when));
    }
    // After the pause, while the budget stays spent, one PIN is compared
    // and the next pause starts with it.
    const auto after = t0 + seconds(19) + minutes(1);
    EXPECT_TRUE(guard.MayCompare("10.2.0.1", after));
    EXPECT_FALSE(guard.MayCompare("10.2.0.2", after));
    guard.RecordFailure("10.2.0.1", after, &spent);
    EXPECT_TRUE(spent);  // spent again: a new PIN, a new pause
    EXPECT_TRUE(guard.IsPairingPaused(after + seconds(59)));

    // Ten quiet minutes later the budget is whole again.
    const auto quiet = after + minutes(11);
    EXPECT_TRUE(guard.MayCompare("10.2.0.3", quiet));
    EXPECT_TRUE(guard.MayCompare("10.2.0.4", quiet));
    guard.RecordFailure("10.2.0.3", quiet, &spent);
    EXPECT_FALSE(spent);
}

// An attacker with as many addresses as it likes, trying whenever a PIN
// would be compared, over three simulated days: the PINs it gets compared
// stay far below the 9,000 there are.
TEST(CPinGuard, GuessingFromAnyNumberOfAddressesTakesDays) {
    using std::chrono::seconds;
    CPinGuard guard;
    const CPinGuard::Clock::time_point t0{seconds(100)};
    int compared = 0;
    int address = 0;
    for (long long s = 0; s < 3 * 24 * 3600; ++s) {
        // Up to fifteen tries a second, each from a new address.
        for (int attempt = 0; attempt < 15; ++attempt) {
            const std::string peer = "198.51." + std::to_string(address / 250 % 250) + "." +
                                     std::to_string(address % 250);
            ++address;
            const auto now = t0 + seconds(s);
            if (!guard.MayCompare(peer, now)) {
                continue;
            }
            ++compared;
            guard.RecordFailure(peer, now);
        }
    }
    // About one a minute once the budget is spent: 20 + 3 * 1440.
    EXPECT_LE(compared, 20 + 3 * 1440 + 10);
    EXPECT_LT(compared, 9000 / 2);
}

TEST(ServerCorePin, CheckAcceptsOnlyTheCurrentPinAndHonoursTheLockout) {
    CServerCore* core = CServerCore::Instance();
    const std::string old = core->GetPINCode();
    std::string current = core->UpdatePINCode();
    for (int i = 0; i < 20 && current == old; ++i) {
        current = core->UpdatePINCode();
    }
    ASSERT_NE(old, current);
    EXPECT_EQ(current, core->GetPINCode());
    EXPECT_TRUE(core->CheckPINCode(current));
    EXPECT_FALSE(core->CheckPINCode(old));

    const std::string attacker = "192.0.2.55";
    for (size_t i = 0; i < CPinGuard::kFailureLimit; ++i) {
        EXPECT_TRUE(core->CheckPINCode(current, attacker)) << i;
        core->RecordPinFailure(attacker);
    }
    EXPECT_TRUE(core->IsPinLockedOut(attacker));
    EXPECT_FALSE(core->CheckPINCode(current, attacker));  // even the right PIN
    EXPECT_TRUE(core->CheckPINCode(current, "192.0.2.56"));
}

}  // namespace
