// The listener's last step for one accepted socket: tell its kind from the
// handshake and give it to the pool of that kind, which owns it from then on.

#include <unistd.h>

#include <optional>

#include "foundation/CVRLog.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "server/ConnType.h"
#include "server/detail/LocalPeerUser.h"

namespace {

// An administration client can start and stop the server, change its
// settings and move its storage without authorising, so only a process of
// the server's own user or root on this computer is let in.
bool IsAdministrationPeerTrusted(int socket, const std::string& name) {
    const std::optional<uid_t> user = FindLocalPeerUser(socket);
    if (!user) {
        CVRLog::LogData("Administration connection refused: " + name +
                        " is not a connection of a local process");
        return false;
    }
    if (*user != 0 && *user != ::geteuid()) {
        CVRLog::LogData("Administration connection refused: " + name + " belongs to user " +
                        std::to_string(*user) + ", not to the server's user or root");
        return false;
    }
    return true;
}

}  // namespace

void CServerCore::HandOver(utils::CUniqueFd socket, char* bytes, int count,
                           const AcceptedPeer& peer) {
    ConnType type = eConnSync;
    if (!CServerConnection::IsServerConnectionPacket(bytes, count, type)) {
        return;  // logged by the check; `socket` closes here
    }
    CIncomingConnectionPool* pool = nullptr;
    AdmissionRules rules;
    switch (type) {
        case eConnBrowse:
        case eConnSync:
        case eConnPending:
            pool = &m_mainPool;
            // Peers not yet authorised take no device place: they wait in
            // a set of their own, a share per address, from which the
            // address holding the most gives way when it is full.
            rules.awaitingPerPeer = kUnauthorisedPerAddress;
            rules.awaitingCapacity = kUnauthorisedPlaces;
            break;
        case eConnGui:
            if (!peer.loopback) {
                CVRLog::LogData("Administration connection refused: not from this computer");
                return;
            }
            if (!IsAdministrationPeerTrusted(socket.Get(), peer.address)) {
                return;
            }
            pool = &m_adminPool;
            break;
        default:
            CVRLog::LogData("Unknown connection type");
            return;
    }
    CServerConnection* connection = new CServerConnection(pool, type, GetAuthorisationWaitMs());
    connection->SetAcceptInfo(peer.address, peer.acceptedAt);
    // The pool takes the connection whatever happens: on refusal it has
    // deleted it already, and the socket stays ours to close.
    switch (pool->addConnection(socket.Get(), connection, rules)) {
        case AddOutcome::eAdded:
        case AddOutcome::eAddedByDisplacing:
            (void)socket.Release();
            return;
        case AddOutcome::ePoolFull:
            CVRLog::LogData("No free application connections");
            return;
        case AddOutcome::eAwaitingFull:
            return;  // logged by the pool
        case AddOutcome::eStartFailed:
            return;  // logged by the pool
    }
}
