/*
 * Decides which waiting place gives way by tallying the places per address, then applying the
 * share rule, the capacity check and the choice of the fullest address, in that order. The
 * newcomer joins its own address's tally only after the first two checks, so it counts toward the
 * fullest address but not toward its own share.
 */
#include "protocol/GiveWay.h"

#include <map>

namespace {

// What one address holds of the places.
struct Holding {
    size_t count = 0;
    std::chrono::steady_clock::time_point newest = std::chrono::steady_clock::time_point::min();
    size_t oldest = 0;  // index in the places; valid when count != 0
    bool holdsPlace = false;
};

}  // namespace

GiveWay ChooseWhoGivesWay(const std::vector<WaitingPlace>& places, const WaitingPlace& newcomer,
                          size_t perAddress, size_t capacity, TieBreak tieBreak, uint64_t draw) {
    std::map<std::string, Holding> byAddress;
    for (size_t i = 0; i < places.size(); ++i) {
        Holding& holding = byAddress[places[i].address];
        ++holding.count;
        if (holding.newest < places[i].since) {
            holding.newest = places[i].since;
        }
        // The first place of an address always sets oldest; after that only a strictly earlier
        // time moves it, so of equal times the lower index stays.
        if (!holding.holdsPlace || places[i].since < places[holding.oldest].since) {
            holding.oldest = i;
        }
        holding.holdsPlace = true;
    }

    GiveWay decision;
    // operator[] makes an empty tally for an address with no place, holdsPlace false; that marks
    // rule 3 below.
    Holding& own = byAddress[newcomer.address];
    if (perAddress != 0 && own.count >= perAddress) {
        decision.kind = GiveWay::Kind::ePlace;
        decision.place = own.oldest;
        decision.shareReached = true;
        return decision;
    }
    if (capacity == 0 || places.size() < capacity) {
        return decision;
    }

    ++own.count;
    if (own.newest < newcomer.since) {
        own.newest = newcomer.since;
    }
    const Holding* chosen = nullptr;
    if (tieBreak == TieBreak::eAtRandom) {
        size_t most = 0;
        size_t tied = 0;
        for (const auto& entry : byAddress) {
            if (entry.second.count > most) {
                most = entry.second.count;
                tied = 0;
            }
            tied += entry.second.count == most ? 1 : 0;
        }
        // Example: counts A 2, B 2, C 1 give most 2 and tied 2; draw 5 gives pick 1, so the second
        // loop passes A and picks B. tied is never 0, because the newcomer's tally holds at least
        // 1.
        size_t pick = static_cast<size_t>(draw % tied);
        for (const auto& entry : byAddress) {
            if (entry.second.count == most && pick-- == 0) {
                chosen = &entry.second;
                break;
            }
        }
    } else {
        for (const auto& entry : byAddress) {
            const Holding& holding = entry.second;
            // Only strictly greater counts or newer times replace the choice, so on a full tie the
            // first address in map order, the lowest text, stays chosen.
            if (chosen == nullptr || holding.count > chosen->count ||
                (holding.count == chosen->count && holding.newest > chosen->newest)) {
                chosen = &holding;
            }
        }
    }
    if (!chosen->holdsPlace) {
        decision.kind = GiveWay::Kind::eNewcomer;
        return decision;
    }
    decision.kind = GiveWay::Kind::ePlace;
    decision.place = chosen->oldest;
    return decision;
}
