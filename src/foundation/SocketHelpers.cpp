#include "foundation/SocketHelpers.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/OrvessaCrossPlatform.h"

bool InitializeSockets() {
    IgnoreBrokenPipeSignal();
    return true;
}

int CloseSocket(int socket) {
    ::shutdown(socket, SHUT_RD);
    return ::close(socket);
}

int GetSocketErrorCode() {
    return errno;
}

void SetIPPortConfig(int /*socket*/, bool /*flag*/) {}

void DoSleep(int milliseconds) {
    if (milliseconds > 0) {
        OrvessaSleep(static_cast<uint32_t>(milliseconds));
    }
}

void IgnoreBrokenPipeSignal() {
    ::signal(SIGPIPE, SIG_IGN);
}
