// The server state's transition table, event by event: where each one leads
// from the states it applies in, where it changes nothing, and the facts
// beside the state that decide.

#include "server/detail/ServerStateTable.h"

#include <gtest/gtest.h>

#include <string>

namespace server_test {
namespace {

using server_detail::NextServerState;
using server_detail::StateEvent;
using server_detail::StateFacts;

// Only the first two facts vary in most cases; the defaults describe an empty sync list and no
// storage relocation.
StateFacts Facts(bool mediaSyncOn, bool listening, bool syncListEmpty = true,
                 bool relocating = false) {
    StateFacts facts;
    facts.mediaSyncOn = mediaSyncOn;
    facts.listening = listening;
    facts.syncListEmpty = syncListEmpty;
    facts.relocating = relocating;
    return facts;
}

// Media sync on, listening, nothing syncing, not relocating: the facts under which the server
// serves.
const StateFacts kServing = Facts(true, true);
// Listening, but with media sync switched off.
const StateFacts kSwitchedOff = Facts(false, true);
// Media sync on, but the listener is not listening yet.
const StateFacts kNotListening = Facts(true, false);
// At least one device is still on the sync list.
const StateFacts kStillSyncing = Facts(true, true, false);
// Serving facts with storage relocation in progress.
const StateFacts kRelocating = Facts(true, true, true, true);

// Every case passes eServerBusy as the requested state, but only the eSet case may lead there.
// That is why "ready leaves ready" ending in eServerReady shows that the other events ignore the
// argument.
TEST(ServerStateTable, EachEventFromEachStateItNames) {
    struct Case {
        const char* name;
        eServerState from;
        StateEvent event;
        StateFacts facts;
        eServerState to;
    };
    // Which facts matter depends on the event. eServing from stopped needs both media sync and
    // listening, while eReady needs neither. eBusyEnded gives ready even when not listening, but
    // stopped when switched off. Relocation keeps busy on eStorageMissing but still yields lost on
    // eStorageLost. eStoragePresent changes only the lost state, and not while relocating.
    // eSyncDeviceRemoved gives ready only once the list is empty, stopped if switched off, and
    // changes nothing outside syncing.
    const Case kCases[] = {
        {"set: the state asked for", eServerReady, StateEvent::eSet, kServing, eServerBusy},
        {"ready from stopped", eServerStopped, StateEvent::eReady, kServing, eServerReady},
        {"ready from busy", eServerBusy, StateEvent::eReady, kServing, eServerReady},
        {"ready from syncing", eServerSyncing, StateEvent::eReady, kServing, eServerReady},
        {"ready leaves ready", eServerReady, StateEvent::eReady, kServing, eServerReady},
        {"ready leaves storage lost", eServerStorageLost, StateEvent::eReady, kServing,
         eServerStorageLost},
        {"ready even while switched off", eServerStopped, StateEvent::eReady, kSwitchedOff,
         eServerReady},
        {"serving: on and listening", eServerStopped, StateEvent::eServing, kServing,
         eServerReady},
        {"serving: not listening yet", eServerStopped, StateEvent::eServing, kNotListening,
         eServerStopped},
        {"serving: switched off", eServerStopped, StateEvent::eServing, kSwitchedOff,
         eServerStopped},
        {"serving leaves storage lost", eServerStorageLost, StateEvent::eServing, kServing,
         eServerStorageLost},
        {"stopped from syncing", eServerSyncing, StateEvent::eStopped, kServing, eServerStopped},
        {"stopped from storage lost", eServerStorageLost, StateEvent::eStopped, kServing,
         eServerStopped},
        {"busy", eServerReady, StateEvent::eBusy, kServing, eServerBusy},
        {"busy from storage lost", eServerStorageLost, StateEvent::eBusy, kServing, eServerBusy},
        {"busy ends: ready", eServerBusy, StateEvent::eBusyEnded, kServing, eServerReady},
        {"busy ends: ready while not listening", eServerBusy, StateEvent::eBusyEnded,
         kNotListening, eServerReady},
        {"busy ends switched off: stopped", eServerBusy, StateEvent::eBusyEnded, kSwitchedOff,
         eServerStopped},
        {"lack of space", eServerSyncing, StateEvent::eLackOfSpace, kServing, eServerLackOfSpace},
        {"storage lost while stopped", eServerStopped, StateEvent::eStorageLost, kSwitchedOff,
         eServerStorageLost},
        {"storage lost while relocating", eServerBusy, StateEvent::eStorageLost, kRelocating,
         eServerStorageLost},
        {"storage found: ready", eServerStorageLost, StateEvent::eStorageFound, kServing,
         eServerReady},
        {"storage found switched off: stopped", eServerStorageLost, StateEvent::eStorageFound,
         kSwitchedOff, eServerStopped},
        {"storage missing from ready", eServerReady, StateEvent::eStorageMissing, kServing,
         eServerStorageLost},
        {"storage missing while stopped", eServerStopped, StateEvent::eStorageMissing,
         kSwitchedOff, eServerStorageLost},
        {"storage missing while relocating: kept", eServerBusy, StateEvent::eStorageMissing,
         kRelocating, eServerBusy},
        {"storage present: back from lost", eServerStorageLost, StateEvent::eStoragePresent,
         kServing, eServerReady},
        {"storage present switched off: stopped", eServerStorageLost,
         StateEvent::eStoragePresent, kSwitchedOff, eServerStopped},
        {"storage present: syncing kept", eServerSyncing, StateEvent::eStoragePresent, kServing,
         eServerSyncing},
        {"storage present: out of space kept", eServerLackOfSpace, StateEvent::eStoragePresent,
         kServing, eServerLackOfSpace},
        {"storage present while relocating: lost kept", eServerStorageLost,
         StateEvent::eStoragePresent, kRelocating, eServerStorageLost},
        {"sync device added", eServerReady, StateEvent::eSyncDeviceAdded, kStillSyncing,
         eServerSyncing},
        // Joining must not hide exclusive storage work or a lost folder.
        {"sync device added while busy: busy kept", eServerBusy, StateEvent::eSyncDeviceAdded,
         kStillSyncing, eServerBusy},
        {"sync device added while storage lost: lost kept", eServerStorageLost,
         StateEvent::eSyncDeviceAdded, kStillSyncing, eServerStorageLost},
        {"sync device added while out of space", eServerLackOfSpace,
         StateEvent::eSyncDeviceAdded, kStillSyncing, eServerSyncing},
        {"last sync device removed", eServerSyncing, StateEvent::eSyncDeviceRemoved, kServing,
         eServerReady},
        {"one of two sync devices removed", eServerSyncing, StateEvent::eSyncDeviceRemoved,
         kStillSyncing, eServerSyncing},
        {"last sync device removed switched off", eServerSyncing,
         StateEvent::eSyncDeviceRemoved, kSwitchedOff, eServerStopped},
        {"sync device removed outside syncing", eServerBusy, StateEvent::eSyncDeviceRemoved,
         kServing, eServerBusy},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The trace names the case, so a failing row can be found in the table.
        EXPECT_EQ(c.to, NextServerState(c.from, c.event, c.facts, eServerBusy));
    }
}

// eSet moves to the requested state whatever the current one, across all 36 pairs of the six
// states, including a state set onto itself, under serving facts.
TEST(ServerStateTable, SetReachesEveryStateFromEveryState) {
    const eServerState kStates[] = {eServerReady, eServerSyncing, eServerStopped,
                                    eServerLackOfSpace, eServerBusy, eServerStorageLost};
    for (const eServerState from : kStates) {
        for (const eServerState to : kStates) {
            // The states convert to their numeric values here, so the trace shows numbers rather
            // than names.
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            EXPECT_EQ(to, NextServerState(from, StateEvent::eSet, kServing, to));
        }
    }
}

}  // namespace
}  // namespace server_test
