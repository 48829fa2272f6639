// The listener's last step for one accepted socket: tell its kind from the
// handshake and give it to the pool of that kind, which owns it from then on.

#include "foundation/CVRLog.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "server/ConnType.h"

void CServerCore::HandOver(utils::CUniqueFd socket, char* bytes, int count,
                           bool peerIsLoopback) {
    ConnType type = eConnSync;
    if (!CServerConnection::IsServerConnectionPacket(bytes, count, type)) {
        return;  // logged by the check; `socket` closes here
    }
    CIncomingConnectionPool* pool = nullptr;
    switch (type) {
        case eConnBrowse:
        case eConnSync:
        case eConnPending:
            pool = &m_mainPool;
            break;
        case eConnGui:
            // An administration client can start and stop the server and
            // change its settings without authorising: only one running on
            // this computer is let in.
            if (!peerIsLoopback) {
                CVRLog::LogData("Administration connection refused: not from this computer");
                return;
            }
            pool = &m_adminPool;
            break;
        default:
            CVRLog::LogData("Unknown connection type");
            return;
    }
    // The pool takes the connection whatever happens: on refusal it has
    // deleted it already, and the socket stays ours to close.
    if (!pool->addConnection(socket.Get(), new CServerConnection(pool, type))) {
        CVRLog::LogData("No free application connections");
        return;
    }
    (void)socket.Release();
}
