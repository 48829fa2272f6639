#pragma once
// Everything a backend gives the shell logic, in one place. A backend owns
// the services; the pointers are valid while the backend lives.

#include "platform/IAlerts.h"
#include "platform/IFavorites.h"
#include "platform/IInstanceLock.h"
#include "platform/ILocalizer.h"
#include "platform/ILoginItems.h"
#include "platform/IMainQueue.h"
#include "platform/INotifications.h"
#include "platform/IOpenPanel.h"
#include "platform/IStatusItem.h"
#include "platform/ISystemLog.h"
#include "platform/IUpdater.h"
#include "platform/IUserDefaults.h"
#include "platform/IWindows.h"
#include "platform/IWorkspace.h"

namespace platform {

// Plain aggregate of non-owning pointers, none null once a backend filled it.
struct PlatformServices {
    IMainQueue* queue = nullptr;
    IStatusItem* statusItem = nullptr;
    IAlerts* alerts = nullptr;
    IOpenPanel* openPanel = nullptr;
    INotifications* notifications = nullptr;
    IWorkspace* workspace = nullptr;
    ILoginItems* loginItems = nullptr;
    IFavorites* favorites = nullptr;
    IUserDefaults* userDefaults = nullptr;
    IInstanceLock* instanceLock = nullptr;
    ISystemLog* systemLog = nullptr;
    IUpdater* updater = nullptr;
    const ILocalizer* localizer = nullptr;
    IWindows* windows = nullptr;
};

}  // namespace platform
