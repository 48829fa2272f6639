#pragma once
// The server's state as the web pages, administration clients and the event
// receiver see it. The numbers travel on the wire and into the web replies,
// so they are fixed.

enum eServerState {
    eServerReady = 0,        // media sync running, no device syncing
    eServerSyncing = 1,      // at least one device in the sync list
    eServerStopped = 2,      // media sync stopped (the state at start)
    eServerLackOfSpace = 3,  // an upload found too little free space
    eServerBusy = 4,         // exclusive storage work (relocation) in progress
    eServerStorageLost = 5,  // the storage folder is missing
};
