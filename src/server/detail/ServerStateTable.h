#pragma once
// The server state's transitions as one table: what each event does from
// each state, given the few facts beside the state that a transition may
// depend on. Pure; the core applies the result under its state lock, where
// those facts live too, and raises the change event there.

#include "server/ServerState.h"

namespace server_detail {

// What moves the server state.
enum class StateEvent {
    eSet,                // SetServerState: the given state, from any
    eReady,              // SetServerIsReady
    eServing,            // the listener listens, or media sync has started
    eStopped,            // StopServer, SetServerIsStopped
    eBusy,               // SetServerIsBusy(true): exclusive storage work begins
    eBusyEnded,          // SetServerIsBusy(false)
    eLackOfSpace,        // an upload found too little free space
    eSpaceLow,           // the storage watch found the disk (nearly) full
    eSpaceFreed,         // the storage watch found room again
    eStorageLost,        // SetStorageLost(true): the store found no folder
    eStorageFound,       // SetStorageLost(false): the folder was made again
    eStorageMissing,     // CheckStorageFolder found no folder
    eStoragePresent,     // CheckStorageFolder found the folder
    eSyncDeviceAdded,    // a device joined the sync list
    eSyncDeviceRemoved,  // a device left the sync list
};

// The facts beside the state, read with it under the state lock.
struct StateFacts {
    bool mediaSyncOn = true;     // the media-sync switch
    bool listening = false;      // the listener has bound its port and listens
    bool syncListEmpty = true;   // no device is in the sync list
    bool relocating = false;     // a relocation of the storage folder runs
};

// The state `event` leads to from `from`: `from` itself where the event
// changes nothing. `target` is the state eSet asks for.
eServerState NextServerState(eServerState from, StateEvent event, const StateFacts& facts,
                             eServerState target = eServerStopped);

}  // namespace server_detail
