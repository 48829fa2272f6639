#include "server/detail/ServerStateTable.h"

namespace server_detail {
namespace {

// Where a row leads.
enum class To {
    eTarget,  // the state eSet asks for
    eReady,
    // Ready while media sync is on, else stopped: leaving exclusive work or
    // a lost storage folder must not let devices past the handshake while
    // media sync is switched off (the handshake admits them in every state
    // but stopped).
    eReadyIfOn,
    eSyncing,
    // Syncing while a device is in the sync list, else as eReadyIfOn.
    eSyncingOrReady,
    eStopped,
    eBusy,
    eLackOfSpace,
    eStorageLost,
};

// What a row needs besides its event and its state.
enum class Guard {
    eNone,
    // Ready means devices can reach the server: media sync is on and the
    // listener listens. The listener and a start of media sync each ask,
    // and whichever comes second finds both.
    eReachable,
    // The last device has left the sync list.
    eNoSyncDevice,
    // A relocation replaces the folder under its own busy state, so the
    // handshake's look at the folder leaves it alone.
    eNoRelocation,
};

constexpr unsigned Bit(eServerState state) {
    return 1u << static_cast<unsigned>(state);
}
constexpr unsigned kAny = Bit(eServerReady) | Bit(eServerSyncing) | Bit(eServerStopped) |
                          Bit(eServerLackOfSpace) | Bit(eServerBusy) | Bit(eServerStorageLost);
// Ready is not re-announced, and only the storage folder's return ends a
// lost storage folder.
constexpr unsigned kMayBecomeReady = kAny & ~(Bit(eServerReady) | Bit(eServerStorageLost));
constexpr unsigned kLost = Bit(eServerStorageLost);
constexpr unsigned kSyncing = Bit(eServerSyncing);
// Where a full disk is shown: over exclusive work, a stop or a lost folder
// the state that says so stays.
constexpr unsigned kServing = Bit(eServerReady) | Bit(eServerSyncing);
constexpr unsigned kOutOfSpace = Bit(eServerLackOfSpace);
// A device may start a sync only where it was let in: never over exclusive
// storage work nor over a lost storage folder, whose states must stay shown
// (the device is refused there, and joining must not hide that).
constexpr unsigned kMayStartSync = kAny & ~(Bit(eServerBusy) | Bit(eServerStorageLost));

struct Transition {
    StateEvent event;
    unsigned from;  // the states the row applies in
    Guard guard;
    To to;
};

// Every move of the server state; an event in a state no row names changes
// nothing. The first row that applies decides.
using E = StateEvent;
// clang-format off
constexpr Transition kTransitions[] = {
    // event                from             guard                 to
    {E::eSet,               kAny,            Guard::eNone,         To::eTarget},
    {E::eReady,             kMayBecomeReady, Guard::eNone,         To::eReady},
    {E::eServing,           kMayBecomeReady, Guard::eReachable,    To::eReady},
    {E::eStopped,           kAny,            Guard::eNone,         To::eStopped},
    {E::eBusy,              kAny,            Guard::eNone,         To::eBusy},
    {E::eBusyEnded,         kAny,            Guard::eNone,         To::eReadyIfOn},
    {E::eLackOfSpace,       kAny,            Guard::eNone,         To::eLackOfSpace},
    {E::eSpaceLow,          kServing,        Guard::eNone,         To::eLackOfSpace},
    {E::eSpaceFreed,        kOutOfSpace,     Guard::eNone,         To::eSyncingOrReady},
    {E::eStorageLost,       kAny,            Guard::eNone,         To::eStorageLost},
    {E::eStorageFound,      kAny,            Guard::eNone,         To::eReadyIfOn},
    {E::eStorageMissing,    kAny,            Guard::eNoRelocation, To::eStorageLost},
    {E::eStoragePresent,    kLost,           Guard::eNoRelocation, To::eReadyIfOn},
    {E::eSyncDeviceAdded,   kMayStartSync,   Guard::eNone,         To::eSyncing},
    {E::eSyncDeviceRemoved, kSyncing,        Guard::eNoSyncDevice, To::eReadyIfOn},
};
// clang-format on

bool Holds(Guard guard, const StateFacts& facts) {
    switch (guard) {
        case Guard::eNone:
            return true;
        case Guard::eReachable:
            return facts.mediaSyncOn && facts.listening;
        case Guard::eNoSyncDevice:
            return facts.syncListEmpty;
        case Guard::eNoRelocation:
            return !facts.relocating;
    }
    return false;
}

eServerState Destination(To to, const StateFacts& facts, eServerState target) {
    switch (to) {
        case To::eTarget:
            return target;
        case To::eReady:
            return eServerReady;
        case To::eReadyIfOn:
            return facts.mediaSyncOn ? eServerReady : eServerStopped;
        case To::eSyncing:
            return eServerSyncing;
        case To::eSyncingOrReady:
            if (!facts.syncListEmpty) {
                return eServerSyncing;
            }
            return facts.mediaSyncOn ? eServerReady : eServerStopped;
        case To::eStopped:
            return eServerStopped;
        case To::eBusy:
            return eServerBusy;
        case To::eLackOfSpace:
            return eServerLackOfSpace;
        case To::eStorageLost:
            return eServerStorageLost;
    }
    return target;
}

}  // namespace

eServerState NextServerState(eServerState from, StateEvent event, const StateFacts& facts,
                             eServerState target) {
    for (const Transition& row : kTransitions) {
        if (row.event == event && (row.from & Bit(from)) != 0 && Holds(row.guard, facts)) {
            return Destination(row.to, facts, target);
        }
    }
    return from;
}

}  // namespace server_detail
