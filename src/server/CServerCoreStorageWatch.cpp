// The storage watch: the storage folder's presence and free space, looked
// at every few seconds and at once after a failed write, moved into the
// server state so that every place a person looks shows it.
#include "server/CServerCore.h"

#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"
#include "server/detail/ErrorText.h"
#include "server/detail/ServerStateTable.h"
#include "store/CFileSurveyor.h"

void CServerCore::SetStorageWatchIntervalMilliseconds(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watchIntervalMs = milliseconds;
    m_watchKick = true;
    m_watchCondition.notify_all();
}

void CServerCore::WakeStorageWatch() {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watchKick = true;
    m_watchCondition.notify_all();
}

void CServerCore::StartStorageWatch() {
    if (m_watchThread.IsRunning()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = false;
    }
    // Without the watch the server still serves; a missing disk is then
    // noticed by the next upload that fails.
    if (m_watchThread.Start(&CServerCore::StorageWatchThreadFunc, this) !=
        CWorkerThread::StartResult::eStarted) {
        CVRLog::LogData("Storage watch: the thread could not be started" +
                        server_detail::ErrorSuffix(errno));
    }
}

void CServerCore::StopStorageWatch() {
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = true;
        m_watchCondition.notify_all();
    }
    m_watchThread.Stop();
}

uint32_t CServerCore::StorageWatchThreadFunc(void* core) {
    static_cast<CServerCore*>(core)->StorageWatchLoop();
    return 0;
}

void CServerCore::StorageWatchLoop() {
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_watchStop) {
        m_watchKick = false;
        lock.unlock();
        WatchStorageOnce();
        lock.lock();
        // A pause between looks, not a wait for a state: the file system
        // tells nobody of an unmount or a rename.
        m_watchCondition.wait_for(lock, std::chrono::milliseconds(m_watchIntervalMs),
                                  [this] { return m_watchStop || m_watchKick; });
    }
}

void CServerCore::WatchStorageOnce() {
    std::lock_guard<std::mutex> once(m_watchOnce);
    const std::string folder = m_fileSurveyor->GetMainFolder().string();
    const std::string why = m_fileSurveyor->DescribeMissingStorage();
    CheckStorageFolder();
    if (!why.empty()) {
        if (!m_watchSawMissing) {
            CVRLog::LogData("Storage watch: the storage folder " + folder + " is missing: " + why);
        }
        m_watchSawMissing = true;
        return;
    }
    if (m_watchSawMissing) {
        CVRLog::LogData("Storage watch: the storage folder " + folder + " is there again");
        m_watchSawMissing = false;
    }
    unsigned long long free = 0;
    if (!m_fileSurveyor->StorageFreeSpace(free)) {
        CVRLog::LogData("Storage watch: free space of " + folder + " not known: " +
                        std::strerror(errno));
        return;
    }
    if (free < kLowSpaceBytes) {
        if (!m_watchSetLowSpace) {
            CVRLog::LogData("Storage watch: the storage folder " + folder + " has " +
                            std::to_string(free) + " bytes free: out of space");
        }
        m_watchSetLowSpace = true;
        Move(server_detail::StateEvent::eSpaceLow);
    } else if (m_watchSetLowSpace && free >= kEnoughSpaceBytes) {
        CVRLog::LogData("Storage watch: the storage folder " + folder + " has room again (" +
                        std::to_string(free) + " bytes free)");
        m_watchSetLowSpace = false;
        Move(server_detail::StateEvent::eSpaceFreed);
    }
}
