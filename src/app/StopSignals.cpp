#include "app/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

bool BlockStopSignals() {
    const sigset_t signals = StopSignals();
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

bool CStopSignalWaiter::Start(std::function<void()> onStop) {
    m_onStop = std::move(onStop);
    // The signals are blocked in every thread, so the process's pending
    // ones, those sent before this included, are read from here.
    const sigset_t signals = StopSignals();
    m_signals.Reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!m_signals.IsValid()) {
        return false;
    }
    return m_worker.Start(&CStopSignalWaiter::ThreadMain, this) ==
           CWorkerThread::StartResult::eStarted;
}

uint32_t CStopSignalWaiter::ThreadMain(void* self) {
    auto* waiter = static_cast<CStopSignalWaiter*>(self);
    pollfd waited[2] = {{waiter->m_signals.Get(), POLLIN, 0},
                        {waiter->m_worker.WakeFd(), POLLIN, 0}};
    while (!waiter->m_worker.StopRequested()) {
        if (::poll(waited, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (waited[1].revents != 0) {
            return 0;  // the owner's stop
        }
        if ((waited[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return 0;  // the signals can no longer be read
        }
        signalfd_siginfo received{};
        if ((waited[0].revents & POLLIN) != 0 &&
            ::read(waiter->m_signals.Get(), &received, sizeof received) ==
                static_cast<ssize_t>(sizeof received)) {
            waiter->m_onStop();
            return 0;
        }
    }
    return 0;
}

CStopSignalWaiter::~CStopSignalWaiter() {
    // Harmless when the thread has already ended on a stop signal.
    m_worker.Stop();
}
