/*
 * Implements the MAC-keyed device list, where each call holds the lock for its whole run, so the
 * duplicate check and the append in AddDeviceToList cannot be interleaved with another thread's
 * call.
 */
#include "store/CSyncDeviceList.h"

#include <algorithm>

#include "foundation/ResultCodes.h"

int CSyncDeviceList::AddDeviceToList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_mutex);
    // Only the MAC is compared, so a second record with the same MAC but another name is still
    // refused.
    const bool listed =
        std::any_of(m_devices.begin(), m_devices.end(),
                    [&device](const CSyncDevice& entry) { return entry.mac == device.mac; });
    if (listed) {
        return result::kDeviceAlreadyConnected;
    }
    m_devices.push_back(device);
    return result::kOk;
}

void CSyncDeviceList::RemoveDeviceFromList(const CSyncDevice& device) {
    utils::CAutoLock lock(m_mutex);
    const auto found =
        std::find_if(m_devices.begin(), m_devices.end(),
                     [&device](const CSyncDevice& entry) { return entry.mac == device.mac; });
    if (found != m_devices.end()) {
        m_devices.erase(found);
    }
}

bool CSyncDeviceList::IsEmpty() const {
    utils::CAutoLock lock(m_mutex);
    return m_devices.empty();
}

std::vector<std::wstring> CSyncDeviceList::ListNames() const {
    utils::CAutoLock lock(m_mutex);
    std::vector<std::wstring> names;
    // Names are copied out under the lock, so callers never hold references into the list.
    names.reserve(m_devices.size());
    for (const CSyncDevice& entry : m_devices) {
        names.push_back(entry.name);
    }
    return names;
}
