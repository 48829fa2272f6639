#include "web/CivetAcceptGate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "web/PeerConnectionLimit.h"

namespace {

// The limit the calling thread's accepts pass through; null on every
// thread but the site's listening thread.
thread_local CPeerConnectionLimit* t_limit = nullptr;

}  // namespace

void civet::GateAcceptsOnThisThread(CPeerConnectionLimit* limit) { t_limit = limit; }

// Stands in for the C library's accept() throughout the program (see the
// header): accept4() without flags is the same call.
extern "C" int accept(int socket, sockaddr* address, socklen_t* length) {
    CPeerConnectionLimit* const limit = t_limit;
    if (limit == nullptr) {
        return ::accept4(socket, address, length, 0);
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int accepted = ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength, 0);
    if (accepted < 0) {
        return accepted;
    }
    if (!limit->Admit(accepted, reinterpret_cast<const sockaddr*>(&peer), peerLength)) {
        (void)::close(accepted);
        // What accept() reports of a connection that went before it was
        // taken: the library goes back to waiting for the next one.
        errno = ECONNABORTED;
        return -1;
    }
    if (address != nullptr && length != nullptr) {
        const socklen_t copied = *length < peerLength ? *length : peerLength;
        std::memcpy(address, &peer, copied);
        *length = peerLength;
    }
    return accepted;
}
