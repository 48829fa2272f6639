#pragma once
// A locked list of device records. The server core keeps one for the
// devices that are syncing and one for those browsing; a device may appear
// in each at most once, which is how a second connection from a device that
// is already busy gets refused.

#include <list>
#include <string>
#include <vector>

#include "foundation/AutoSection.h"
#include "store/CSyncDevice.h"

// Thread-safe: every operation takes m_mutex for its whole run. Holds
// copies and hands out copies, never references into the list. Lives as
// long as its owner.
class CSyncDeviceList {
public:
    CSyncDeviceList() = default;
    CSyncDeviceList(const CSyncDeviceList&) = delete;
    CSyncDeviceList& operator=(const CSyncDeviceList&) = delete;

    // Returns result::kDeviceAlreadyConnected (2005), list unchanged, when
    // an entry has the same MAC; otherwise appends a copy and returns 0.
    [[nodiscard]] int AddDeviceToList(const CSyncDevice& device);

    // Removes the first entry with the argument's MAC; names play no part.
    // An absent MAC changes nothing.
    void RemoveDeviceFromList(const CSyncDevice& device);

    bool IsEmpty() const;

    // The entries' names in insertion order.
    std::vector<std::wstring> ListNames() const;

private:
    mutable utils::CAutoSection m_mutex;
    std::list<CSyncDevice> m_devices;  // guarded by m_mutex; MACs unique
};
