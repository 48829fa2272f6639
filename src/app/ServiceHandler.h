#pragma once
// The shell's receiver of server events. The server calls it from its own
// threads, at times under its state lock; every event is handed to the
// main loop at once and turned into what the user sees there: the status
// icon and menu, a desktop notification, an alert, the update check.

#include <string>
#include <vector>

#include "app/ServerEventLogger.h"
#include "platform/PlatformServices.h"
#include "server/IEventHandler.h"

// What the status icon and menu do with a state change (the application
// delegate). Main thread only.
class IStatusPresenter {
public:
    virtual void ServerStateChanged(int state) = 0;

protected:
    ~IStatusPresenter() = default;
};

// Every event is also written to the server log.
//
// Thread-safe: each operation composes its texts and posts; it never
// blocks and touches no shell object off the main thread. Owned by the
// application; must outlive the server (it is its event receiver).
class ServiceHandler final : public IEventHandler {
public:
    ServiceHandler(const platform::PlatformServices& services, std::string appName);

    // Where state changes go; set before the server starts (main thread).
    void SetPresenter(IStatusPresenter* presenter) { m_presenter = presenter; }

    void ServerStateWasChanged(eServerState state) override;
    // A notification, when the user keeps "ShowNotifiations" on.
    void FilesWasUpdated(const std::wstring& device, int count) override;
    void CheckUpdates() override;
    void SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) override;
    void PendingFailedFinish(const std::vector<int>& codes, const std::wstring& device, int total,
                             int failed) override;

private:
    // Set at construction.
    const platform::PlatformServices m_services;
    const std::string m_appName;
    CServerEventLogger m_logger;
    // Read on the main thread only.
    IStatusPresenter* m_presenter = nullptr;
};
