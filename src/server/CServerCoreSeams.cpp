// The core's calls into work that arrives with later pieces of the server:
// the UDP discovery thread and the pending-file thread that feeds pending
// pushes. Each stand-in succeeds and does nothing, so media sync runs
// without that piece meanwhile.

#include "foundation/ResultCodes.h"
#include "server/CServerCore.h"

bool CServerCore::StartDiscoveryThread() {
    // TODO(discovery): bind the UDP service port and answer discovery
    // requests on a thread of their own. Devices reach the server by its
    // address meanwhile.
    utils::CAutoLock lock(m_controlSection);
    m_discoveryRunning = true;
    return true;
}

void CServerCore::CloseDiscoverySocket() {
    // TODO(discovery): close the UDP socket, which ends the discovery
    // thread once it sees the stopped state.
    utils::CAutoLock lock(m_controlSection);
    m_discoveryRunning = false;
}

bool CServerCore::StartPendingFileThread() {
    // TODO(pending files): start the thread that polls the "Pending" folder
    // and queues task files for connected devices.
    return true;
}

void CServerCore::StopPendingFileThread() {
    // TODO(pending files): set the stop flag and join the thread.
}

int CServerCore::AddDeviceToPendingList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_pendingSection);
    if (m_pendingMap.count(device.mac) != 0) {
        return result::kDeviceAlreadyConnected;
    }
    m_pendingMap[device.mac];
    return result::kOk;
}

void CServerCore::RemoveDeviceFromPendingList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_pendingSection);
    m_pendingMap.erase(device.mac);
}

bool CServerCore::IsDeviceInPendingList(const std::string& mac) const {
    utils::CAutoLock lock(m_pendingSection);
    return m_pendingMap.count(mac) != 0;
}
