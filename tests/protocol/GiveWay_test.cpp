// Who gives way when the places of peers not yet trusted are full: the
// share of one address, the address holding the most (the newcomer
// counted), the one that connected last among equals, and the newcomer
// refused when every address holds as few as it would.

#include "protocol/GiveWay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Kind = GiveWay::Kind;

// A place of `address` accepted `second` seconds after an arbitrary start.
WaitingPlace At(const std::string& address, int second) {
    return {address, Clock::time_point() + std::chrono::seconds(second)};
}

TEST(GiveWay, ShareThenFullestThenNewcomer) {
    struct Case {
        const char* name;
        std::vector<WaitingPlace> places;
        WaitingPlace newcomer;
        size_t perAddress;
        size_t capacity;
        Kind kind;
        size_t place;  // for ePlace
        bool shareReached;
    };
    const Case kCases[] = {
        {"a free place", {At("a", 1), At("b", 2)}, At("c", 3), 2, 4, Kind::eNobody, 0, false},
        {"no places at all", {}, At("a", 1), 2, 1, Kind::eNobody, 0, false},
        {"share reached before the places are full: its own oldest",
         {At("a", 1), At("b", 2), At("a", 3)}, At("a", 4), 2, 10, Kind::ePlace, 0, true},
        {"share reached: its oldest wherever it stands",
         {At("b", 1), At("a", 5), At("c", 2), At("a", 3)}, At("a", 6), 2, 10, Kind::ePlace, 3,
         true},
        {"share reached while full: still its own, not the fullest",
         {At("b", 1), At("b", 2), At("b", 3), At("a", 4), At("a", 5)}, At("a", 6), 2, 5,
         Kind::ePlace, 3, true},
        {"full: the fullest gives way with its oldest",
         {At("a", 1), At("b", 2), At("b", 3), At("c", 4)}, At("d", 5), 4, 4, Kind::ePlace, 1,
         false},
        {"full: the newcomer counts with its address",
         {At("b", 1), At("b", 2), At("a", 3), At("c", 4)}, At("a", 5), 4, 4, Kind::ePlace, 2,
         false},
        {"full, equals: the one that connected last gives way",
         {At("a", 1), At("a", 2), At("b", 3), At("b", 4)}, At("c", 5), 4, 4, Kind::ePlace, 2,
         false},
        {"full, equals: list order does not matter, the latest place does",
         {At("b", 3), At("a", 1), At("b", 4), At("a", 2)}, At("c", 5), 4, 4, Kind::ePlace, 0,
         false},
        {"full, the newcomer's address among equals: its own oldest",
         {At("a", 1), At("b", 2), At("b", 3)}, At("a", 4), 4, 3, Kind::ePlace, 0, false},
        {"full, every address holds one: the newcomer is refused",
         {At("a", 1), At("b", 2), At("c", 3)}, At("d", 4), 4, 3, Kind::eNewcomer, 0, false},
        {"no share: an address may take every place", {At("a", 1), At("a", 2)}, At("a", 3), 0,
         4, Kind::eNobody, 0, false},
        {"no bound on the places: only the share counts",
         {At("a", 1), At("b", 2), At("c", 3), At("d", 4)}, At("e", 5), 2, 0, Kind::eNobody, 0,
         false},
        {"no bound on the places, share reached", {At("a", 1), At("a", 2)}, At("a", 3), 2, 0,
         Kind::ePlace, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const GiveWay decision = ChooseWhoGivesWay(c.places, c.newcomer, c.perAddress, c.capacity);
        EXPECT_EQ(c.kind, decision.kind);
        if (c.kind == Kind::ePlace) {
            EXPECT_EQ(c.place, decision.place);
            EXPECT_EQ(c.shareReached, decision.shareReached);
        }
    }
}

// The listener's numbers (8 per address, 64 in all) and the pool's (4 and
// 64), with the flood each is there for.
TEST(GiveWay, AChurningAddressGivesWayToItselfAndAPhoneGetsAPlace) {
    struct Case {
        const char* name;
        size_t perAddress;
        size_t capacity;
    };
    const Case kCases[] = {{"listener", 8, 64}, {"pool", 4, 64}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sixteen addresses hold every place, as evenly as their share
        // lets them.
        std::vector<WaitingPlace> places;
        for (size_t i = 0; i < c.capacity; ++i) {
            places.push_back(At("10.0.0." + std::to_string(1 + i % 16), static_cast<int>(i)));
        }
        // One of them connects again: its own oldest goes.
        const GiveWay again =
            ChooseWhoGivesWay(places, At("10.0.0.5", 1000), c.perAddress, c.capacity);
        ASSERT_EQ(Kind::ePlace, again.kind);
        EXPECT_EQ("10.0.0.5", places[again.place].address);
        EXPECT_EQ(4u, again.place);
        // A phone from an address of its own: the address that connected
        // last among those holding the most gives way.
        const GiveWay phone =
            ChooseWhoGivesWay(places, At("10.0.1.1", 1000), c.perAddress, c.capacity);
        ASSERT_EQ(Kind::ePlace, phone.kind);
        EXPECT_EQ("10.0.0.16", places[phone.place].address);
        EXPECT_FALSE(phone.shareReached);
    }
}

// At random, the tie among the fullest addresses is broken by the draw
// alone: every tied address is drawn as often, no other ever is, and the
// newcomer is refused only on the draw of its own address holding nothing.
TEST(GiveWay, AtRandomDrawsAmongTheFullestOnly) {
    struct Case {
        const char* name;
        std::vector<WaitingPlace> places;
        WaitingPlace newcomer;
        // What each draw from 0 gives: the address whose oldest gives way,
        // or "" for the newcomer refused.
        std::vector<std::string> byDraw;
    };
    const std::vector<WaitingPlace> twoTwoOne = {At("b", 1), At("a", 2), At("c", 3), At("a", 4),
                                                 At("b", 5)};
    const Case kCases[] = {
        {"two fullest, the newcomer new", twoTwoOne, At("d", 9), {"a", "b", "a", "b"}},
        {"the newcomer's address joins the fullest: its own oldest", twoTwoOne, At("c", 9),
         {"a", "b", "c", "a"}},
        {"every address holds one", {At("a", 1), At("b", 2), At("c", 3), At("d", 4), At("e", 5)},
         At("f", 9), {"a", "b", "c", "d", "e", "", "a"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (size_t draw = 0; draw < c.byDraw.size(); ++draw) {
            SCOPED_TRACE(draw);
            const GiveWay decision =
                ChooseWhoGivesWay(c.places, c.newcomer, 8, c.places.size(), TieBreak::eAtRandom,
                                  draw);
            if (c.byDraw[draw].empty()) {
                EXPECT_EQ(Kind::eNewcomer, decision.kind);
                continue;
            }
            ASSERT_EQ(Kind::ePlace, decision.kind);
            EXPECT_FALSE(decision.shareReached);
            EXPECT_EQ(c.byDraw[draw], c.places[decision.place].address);
            // Its oldest place.
            for (const WaitingPlace& place : c.places) {
                if (place.address == c.byDraw[draw]) {
                    EXPECT_LE(c.places[decision.place].since, place.since);
                }
            }
        }
    }
    // The share still comes first.
    const GiveWay share = ChooseWhoGivesWay({At("a", 1), At("a", 2), At("b", 3)}, At("a", 4), 2,
                                            3, TieBreak::eAtRandom, 1);
    ASSERT_EQ(Kind::ePlace, share.kind);
    EXPECT_TRUE(share.shareReached);
    EXPECT_EQ(0u, share.place);
}

}  // namespace
