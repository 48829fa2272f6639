/*
 * Serves as the model for the device-choice dialog: it holds the device list and one check flag
 * per row, seeds the flags in the constructor from the MACs stored under kSelectedDevicesKey, and
 * lets the view read titles and flags and toggle them through SetChecked. OnSend writes the MACs
 * of the checked rows back, and GetSelectedDevice returns those devices in row order. Row indices
 * follow m_devices; out-of-range rows read as unchecked and are ignored on set.
 */
#include "app/SelectDeviceWindow.h"

#include <algorithm>

#include "app/UserDefaultsKeys.h"

SelectDeviceWindow::SelectDeviceWindow(std::vector<DeviceStructure> devices,
                                       platform::IUserDefaults& defaults,
                                       const platform::ILocalizer& localizer)
    : m_devices(std::move(devices)),
      m_defaults(defaults),
      m_localizer(localizer),
      m_checked(m_devices.size(), false) {
    RestoreSelectedDevices();
}

void SelectDeviceWindow::RestoreSelectedDevices() {
    const std::vector<std::string> stored = m_defaults.GetStringList(kSelectedDevicesKey);
    // An empty stored list counts as no choice made, whatever led to it.
    if (stored.empty()) {
        // No choice made yet: the first device that can take files now is
        // offered, never one that would only be reported not connected.
        for (size_t row = 0; row < m_devices.size(); ++row) {
            if (m_devices[row].connected()) {
                m_checked[row] = true;
                // Only the first connected row is checked; with no connected device nothing is,
                // and Send stays disabled.
                break;
            }
        }
        return;
    }
    // A choice whose devices are all gone checks nothing, so Send stays off
    // until the user picks again.
    for (size_t row = 0; row < m_devices.size(); ++row) {
        // MACs are compared exactly, letter case included, and every row whose MAC is stored is
        // checked, so duplicates in the list all come back on.
        if (std::find(stored.begin(), stored.end(), m_devices[row].mac()) != stored.end()) {
            m_checked[row] = true;
        }
    }
}

std::string SelectDeviceWindow::Title() const {
    return m_localizer.Text("STR_SELECT_DEVICE");
}

std::string SelectDeviceWindow::SendTitle() const {
    return m_localizer.Text("STR_SEND");
}

std::vector<std::string> SelectDeviceWindow::RowTitles() const {
    std::vector<std::string> titles;
    // Which devices can take files now: the others are only reported.
    for (const DeviceStructure& device : m_devices) {
        titles.push_back(device.name() + " \u2013 " +
                         m_localizer.Text(device.connected() ? "STR_DEVICE_CONNECTED"
                                                             : "STR_DEVICE_NOT_CONNECTED"));
    }
    return titles;
}

bool SelectDeviceWindow::IsChecked(size_t row) const {
    return row < m_checked.size() && m_checked[row];
}

void SelectDeviceWindow::SetChecked(size_t row, bool on) {
    if (row < m_checked.size()) {
        m_checked[row] = on;
    }
}

bool SelectDeviceWindow::IsSendEnabled() const {
    return std::find(m_checked.begin(), m_checked.end(), true) != m_checked.end();
}

int SelectDeviceWindow::ContentHeight() const {
    // Example: three devices give 76 + 22 × 3 = 142 pixels.
    return kContentAroundRows + kRowPitch * static_cast<int>(m_devices.size());
}

void SelectDeviceWindow::OnSend() {
    std::vector<std::string> macs;
    for (const DeviceStructure& device : GetSelectedDevice()) {
        macs.push_back(device.mac());
    }
    // Replaces the stored list outright, so the next window restores exactly this choice.
    m_defaults.SetStringList(kSelectedDevicesKey, macs);
    (void)m_defaults.Synchronize();
}

std::vector<DeviceStructure> SelectDeviceWindow::GetSelectedDevice() const {
    std::vector<DeviceStructure> selected;
    for (size_t row = 0; row < m_devices.size(); ++row) {
        if (m_checked[row]) {
            selected.push_back(m_devices[row]);
        }
    }
    return selected;
}
