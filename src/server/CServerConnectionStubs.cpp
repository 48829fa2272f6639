// Placeholder definitions of the command handlers that are written in their
// own files, so the server links while they are being built. The real
// definitions replace them: whoever adds one deletes its placeholder here
// in the same commit. Each answers as the command's table row would when
// the work is not there: true keeps the connection, false ends it.
//
// The pending-push handlers stay until the pending push is built.

#include "server/CServerConnection.h"

// ----- Browsing, sending and administration -----

bool CServerConnection::SendDevices() { return true; }

bool CServerConnection::SendFileList() { return true; }

bool CServerConnection::SendMediaFile() { return true; }

bool CServerConnection::SendBalancedFile() { return true; }

bool CServerConnection::SendHTTPOptions() { return true; }

// The three certificate and HTTP-option setters end the connection.
bool CServerConnection::RecvHTTPOptions() { return false; }

bool CServerConnection::HandleCheckCert() { return false; }

bool CServerConnection::HandleGenerateCert() { return false; }

bool CServerConnection::SendNewFilesQuantity() { return true; }

bool CServerConnection::SetSaves() { return true; }

bool CServerConnection::GetSaves() { return true; }

bool CServerConnection::SendPreferences() { return true; }

bool CServerConnection::SavePreferences() { return true; }

bool CServerConnection::StartStopServer() { return true; }

// ----- Pending push (later work) -----

bool CServerConnection::ProcessPendingResponse() { return true; }

bool CServerConnection::SendPendingFiles() { return true; }

bool CServerConnection::CheckPendingFilesQueue() { return true; }
