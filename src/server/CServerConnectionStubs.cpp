// Placeholder definitions of the command handlers that are written in their
// own files, so the server links while they are being built. The real
// definitions replace them: whoever adds one deletes its placeholder here
// in the same commit. Each answers as the command's table row would when
// the work is not there: true keeps the connection, false ends it.
//
// The pending-push handlers stay until the pending push is built.

#include "server/CServerConnection.h"

// ----- Pending push (later work) -----

bool CServerConnection::ProcessPendingResponse() { return true; }

bool CServerConnection::SendPendingFiles() { return true; }

bool CServerConnection::CheckPendingFilesQueue() { return true; }
