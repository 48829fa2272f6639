#pragma once
// The shell's receiver of server events. The server calls it from its own
// threads, at times under its state lock; every event is handed to the
// main loop at once and turned into what the user sees there: the status
// icon and menu, a desktop notification, an alert, the update check.

#include <string>
#include <vector>

#include "app/ServerEventLogger.h"
#include "foundation/AutoSection.h"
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
// Thread-safe (takes m_mutex around each use of the services): each
// operation composes its texts and posts; it waits for nothing but another
// event's post and touches no shell object off the main thread. Connection
// threads end by themselves and may raise an event after the shell has
// ended, so the application makes this object once and never destroys it
// (ForProcess); at its end it only detaches the shell (Detach).
class ServiceHandler final : public IEventHandler {
public:
    ServiceHandler(const platform::PlatformServices& services, std::string appName);

    // The process's one handler, made on the first call (with these
    // arguments; later calls ignore theirs) and never destroyed.
    static ServiceHandler& ForProcess(const platform::PlatformServices& services,
                                      std::string appName);

    // Where state changes go; set before the server starts (main thread).
    void SetPresenter(IStatusPresenter* presenter) { m_presenter = presenter; }

    // Ends what events do in the shell: later events are only logged, and
    // work they posted earlier does nothing when it runs, so the services
    // and the presenter may go once this returns. Waits for an event that is
    // using the services at the moment. Main thread.
    void Detach();

    void ServerStateWasChanged(eServerState state) override;
    // A notification, when the user keeps "ShowNotifiations" on.
    void FilesWasUpdated(const std::wstring& device, int count) override;
    void CheckUpdates() override;
    void SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) override;
    void PendingFailedFinish(const std::vector<int>& codes, const std::wstring& device, int total,
                             int failed) override;

private:
    // True once Detach has run. Takes m_mutex.
    bool Detached() const;
    // A notification when `state` is a newly missing or full storage
    // folder. Main thread only.
    void ReportStorageState(eServerState state);

    // Set at construction.
    const platform::PlatformServices m_services;
    const std::string m_appName;
    CServerEventLogger m_logger;
    // Read on the main thread only.
    IStatusPresenter* m_presenter = nullptr;
    // Main thread only: the state ReportStorageState saw last.
    eServerState m_reportedStorageState = eServerStopped;

    // Held while an event uses the services, and by Detach.
    mutable utils::CAutoSection m_mutex;
    bool m_detached = false;
};
