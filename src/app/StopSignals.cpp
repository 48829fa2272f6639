#include "app/StopSignals.h"

namespace {

// Sent by the destructor to end a wait that no stop signal ended.
constexpr int kWakeSignal = SIGUSR1;

sigset_t WaitedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, kWakeSignal);
    return signals;
}

}  // namespace

bool BlockStopSignals() {
    const sigset_t signals = WaitedSignals();
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

bool CStopSignalWaiter::Start(std::function<void()> onStop) {
    m_onStop = std::move(onStop);
    m_running = pthread_create(&m_thread, nullptr, &CStopSignalWaiter::ThreadMain, this) == 0;
    return m_running;
}

void* CStopSignalWaiter::ThreadMain(void* self) {
    auto* waiter = static_cast<CStopSignalWaiter*>(self);
    const sigset_t signals = WaitedSignals();
    int received = 0;
    while (sigwait(&signals, &received) == 0) {
        if (received == kWakeSignal) {
            return nullptr;
        }
        waiter->m_onStop();
        return nullptr;
    }
    return nullptr;
}

CStopSignalWaiter::~CStopSignalWaiter() {
    if (m_running) {
        // Harmless when the thread has already ended on a stop signal.
        pthread_kill(m_thread, kWakeSignal);
        pthread_join(m_thread, nullptr);
    }
}
