#pragma once
// The shell's windows drawn with GTK: the wait window, the device
// selection dialog and the preferences window (GtkPreferencesView).

#include <gtk/gtk.h>

#include "platform/IWindows.h"

namespace platform {

// Main thread only.
class CGtkWindows final : public IWindows {
public:
    std::unique_ptr<IWaitView> MakeWaitView() override;
    int RunDeviceSelection(IDeviceSelectionModel& model) override;
    std::unique_ptr<IPreferencesView> MakePreferencesView(IPreferencesModel& model) override;
};

}  // namespace platform
