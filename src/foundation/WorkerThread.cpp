#include "foundation/WorkerThread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

CWorkerThread::~CWorkerThread() {
    Stop();
}

CWorkerThread::StartResult CWorkerThread::Start(OrvessaThreadFunction function, void* argument) {
    utils::CAutoLock lock(m_mutex);
    if (m_running.load()) {
        return StartResult::eStarted;
    }
    if (m_thread != 0) {
        // Ended by itself: collected before its handle is reused.
        (void)OrvessaJoinWorkerThread(m_thread, nullptr);
        m_thread = 0;
    }
    // A pipe of its own for every thread: the last one's stays readable.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return StartResult::eNoWakeUp;
    }
    m_wakeRead.Reset(pipeFds[0]);
    m_wakeWrite.Reset(pipeFds[1]);
    m_function = function;
    m_argument = argument;
    m_stopRequested.store(false);
    m_running.store(true);
    m_thread = OrvessaCreateWorkerThread(&CWorkerThread::RunFunction, this, 0);
    if (m_thread == 0) {
        const int savedErrno = errno;
        m_running.store(false);
        m_wakeRead.Reset();
        m_wakeWrite.Reset();
        errno = savedErrno;
        return StartResult::eNoThread;
    }
    return StartResult::eStarted;
}

void CWorkerThread::Stop() {
    utils::CAutoLock lock(m_mutex);
    if (m_thread == 0) {
        return;
    }
    m_stopRequested.store(true);
    const char byte = 1;
    // Never full: one byte is all it ever holds.
    (void)::write(m_wakeWrite.Get(), &byte, 1);
    (void)OrvessaJoinWorkerThread(m_thread, nullptr);
    m_thread = 0;
    m_wakeRead.Reset();
    m_wakeWrite.Reset();
}

bool CWorkerThread::WaitForStop(uint32_t milliseconds) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!StopRequested()) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd wake{WakeFd(), POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(std::min<long long>(left, 1 << 30))) < 0 &&
            errno != EINTR) {
            // The descriptor cannot be waited on (no memory): the pause ends
            // early rather than spinning; every caller waits in a loop.
            return StopRequested();
        }
    }
    return true;
}

uint32_t CWorkerThread::RunFunction(void* worker) {
    auto* self = static_cast<CWorkerThread*>(worker);
    const uint32_t result = self->m_function(self->m_argument);
    self->m_running.store(false);
    return result;
}
