#pragma once
// The choice of devices that receive the items being sent: one check box a
// device. The last choice is kept by MAC in the user defaults, so a change
// of the device list never sends files to another phone than the one the
// user chose. With no choice kept yet the first row is on; when none of the
// kept MACs is listed, no row is on and Send is disabled.

#include <string>
#include <vector>

#include "app/DeviceStructure.h"
#include "platform/ILocalizer.h"
#include "platform/IUserDefaults.h"
#include "platform/IWindows.h"

// Made for one send; main thread only. The references must outlive it.
class SelectDeviceWindow final : public platform::IDeviceSelectionModel {
public:
    // Pixels: the rows' pitch and what the window adds around them.
    static constexpr int kRowPitch = 22;
    static constexpr int kContentAroundRows = 76;

    SelectDeviceWindow(std::vector<DeviceStructure> devices, platform::IUserDefaults& defaults,
                       const platform::ILocalizer& localizer);

    std::string Title() const override;
    std::string SendTitle() const override;
    std::vector<std::string> RowTitles() const override;
    bool IsChecked(size_t row) const override;
    void SetChecked(size_t row, bool on) override;
    bool IsSendEnabled() const override;
    int ContentHeight() const override;
    // Keeps the MACs of the checked rows.
    void OnSend() override;

    // The checked devices, in row order.
    std::vector<DeviceStructure> GetSelectedDevice() const;

private:
    void RestoreSelectedDevices();

    // Set at construction.
    const std::vector<DeviceStructure> m_devices;
    platform::IUserDefaults& m_defaults;
    const platform::ILocalizer& m_localizer;

    std::vector<bool> m_checked;
};
