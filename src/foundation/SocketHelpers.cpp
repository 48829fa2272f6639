/*
 * Implements the socket helpers with POSIX calls: start-up only ignores SIGPIPE, closing shuts the
 * read side before close, errors come from errno, and sleeping goes through OrvessaSleep.
 */
#include "foundation/SocketHelpers.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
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

unsigned long RaiseDescriptorLimit(unsigned long wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // Example: a soft limit of 1,024, a hard limit of 4,096 and a wanted 65,536 give 4,096; an
        // unlimited hard limit takes wanted itself.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted
                              ? static_cast<rlim_t>(wanted)
                              : limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    // A failed setrlimit leaves the old soft limit reported; an unlimited soft limit reports
    // wanted.
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<unsigned long>(limit.rlim_cur);
}
