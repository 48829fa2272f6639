#pragma once
// What a protocol connection is for, fixed by the handshake's "syncthread"
// attribute, and where a connection stands in its dialogue. Both numbers
// travel on the wire or into log lines, so they are fixed.

// Unscoped with an int base: the handshake carries any int, and the listener
// must be able to hold (and refuse) a value outside the four known ones.
enum ConnType : int {
    eConnBrowse = 0,   // a device browses and fetches stored files
    eConnSync = 1,     // a device uploads its media
    eConnGui = 2,      // an administration client; no authorisation
    eConnPending = 3,  // the server pushes files queued on the computer
};

// The connection's place in its dialogue (CIncomingConnection::GetState).
enum eConnectionState : int {
    eAwaitHandshake = 0,
    eAwaitAuthorization = 1,
    eAuthorized = 2,
};
