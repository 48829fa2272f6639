#pragma once
// Who gives way when peers that have not yet proved who they are hold the
// places set aside for them and one more arrives. The listener's sockets
// awaiting their first message and a pool's connections awaiting their
// authorisation follow the same rule, so one function decides for both:
//   1. A newcomer from an address that already holds its share takes the
//      place of that address's oldest: one peer cannot hold more, and a
//      device behind the same address is not kept out.
//   2. Otherwise, when every place is taken, the address holding the most
//      places, the newcomer counted with its own address, gives way with
//      its oldest. Of addresses holding as many, the one whose latest place
//      is the newest gives way: a peer that connects over and over gives
//      way before one that connected once and waits.
//   3. When that is the newcomer's own address and it holds nothing else,
//      every address holds as few places as the newcomer would: the
//      newcomer is refused, and nobody loses a place for it.
// The listener breaks the tie of rule 2 at random instead (as OpenSSH's
// MaxStartups drops at random): among a thousand hosts that hold one quiet
// socket each, a phone's connection is refused once in a thousand and a
// quiet socket gives way the rest of the time, where the newest-first rule
// would refuse every phone. Its places are many and short-lived, so a
// drawn place is seldom that of a peer about to speak.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One place, or the newcomer that wants one. Plain value.
struct WaitingPlace {
    std::string address;  // the peer's numeric address
    std::chrono::steady_clock::time_point since;  // when it was accepted
};

// What ChooseWhoGivesWay decided. Plain value.
struct GiveWay {
    enum class Kind {
        eNobody,    // a place is free: the newcomer takes it
        ePlace,     // places[place] gives way to the newcomer
        eNewcomer,  // the newcomer is refused (rule 3)
    };
    Kind kind = Kind::eNobody;
    // The place that gives way, for ePlace.
    size_t place = 0;
    // For ePlace: it was the newcomer's own address's oldest because that
    // address holds its share (rule 1), not the fullest address's (rule 2).
    bool shareReached = false;
};

// How rule 2 picks among addresses holding as many places as the most.
enum class TieBreak {
    eNewestGivesWay,  // the one whose latest place is the newest
    eAtRandom,        // the one `draw` picks, each alike likely
};

// `places` in any order; of two places with the same acceptance time the
// earlier in `places` counts as the older, and of two addresses alike in
// count and latest place the lower address text gives way. `perAddress`:
// the share of one address, 0 for none. `capacity`: the places in all, 0
// for no bound (the caller counts them otherwise). `draw`: a random number
// for eAtRandom (the tied addresses in address order, `draw` modulo their
// count), unused otherwise.
GiveWay ChooseWhoGivesWay(const std::vector<WaitingPlace>& places, const WaitingPlace& newcomer,
                          size_t perAddress, size_t capacity,
                          TieBreak tieBreak = TieBreak::eNewestGivesWay, uint64_t draw = 0);
