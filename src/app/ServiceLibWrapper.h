#pragma once
// The bridge between the shell and the server: starts the server at launch
// (event receiver, application folder, log, settings, digest cache, then
// the core) and carries every later menu and window action to it.

#include <string>
#include <vector>

#include "app/BridgeWorker.h"
#include "app/CommandLine.h"
#include "app/IServiceBridge.h"
#include "platform/IAlerts.h"
#include "platform/IInstanceLock.h"
#include "platform/ILocalizer.h"
#include "platform/IMainQueue.h"
#include "platform/ISystemLog.h"

class IEventHandler;
class IWebSite;

// One per process, owned by the application; main thread only, apart from
// the long jobs it runs on its worker (a storage move, a stop), which touch
// only the server core and post their outcome to the main queue. The
// references must outlive it; `handler` must outlive the server.
class ServiceLibWrapper final : public IServiceBridge {
public:
    ServiceLibWrapper(IEventHandler& handler, platform::IAlerts& alerts,
                      const platform::ILocalizer& localizer, platform::ISystemLog& systemLog,
                      AppOptions options);
    ServiceLibWrapper(const ServiceLibWrapper&) = delete;
    ServiceLibWrapper& operator=(const ServiceLibWrapper&) = delete;

    // In order: `handler` becomes the one event receiver; the application
    // folder is made (0755) when missing and claimed with the instance
    // lock; the log goes into it; the settings and the digest cache are
    // loaded; the web login's default password is made, and while that
    // login is in force it is printed; after a migration the storage folder
    // setting becomes the default one; a folder without a settings file
    // (or just migrated) has its first run, which makes the storage folder,
    // and any other forgets a first-run marker left behind; the web site
    // (when one was given) is registered; the core runs, starting the site.
    // False (with a system-log line) when the folder cannot be made
    // (StartFailure names it and the reason) or claimed (another
    // copy runs on it: StartFailure says so), the settings file exists but
    // cannot be read (nothing is then written over it, and StartFailure
    // names the file and the reason), or the core does not run; a site that
    // did not start is not a failure here.
    bool Start(bool migrated) override;
    std::string StartFailure() const override { return m_startFailure; }

    // The web site the core starts in Start; none by default (tests). It
    // must outlive the server. Call before Start.
    void SetWebSite(IWebSite* site) { m_webSite = site; }
    // The shell's instance lock, claimed again in Start once the
    // application folder exists (a first start makes the folder after the
    // launch's claim); none by default (tests). It must outlive the bridge.
    // Call before Start.
    void SetInstanceLock(platform::IInstanceLock* lock) { m_instanceLock = lock; }
    // The main loop the long jobs post their outcome to; without one (the
    // `send` command, tests) they run inside the call. It must outlive the
    // bridge. Call before Start.
    void SetMainQueue(platform::IMainQueue* queue) { m_queue = queue; }
    // Returns once the long jobs queued so far have run.
    void WaitForLongJobs() { m_worker.WaitUntilIdle(); }

    std::optional<GeneratedLogin> GeneratedWebLogin() const override;
    std::string ApplicationFolder() const override;
    std::string StorageFolder() const override;
    void MoveStorageFolder(const std::string& folder, StorageMoveDone done) override;
    int ServerState() const override;
    void StartServer() override;
    void StopServer() override;
    std::string ServerName() const override;
    std::string CurrentPin() const override;
    bool SetServerName(const std::string& name) override;
    std::vector<DeviceStructure> Devices() const override;
    bool SendFiles(const std::vector<std::string>& paths,
                   const std::vector<DeviceStructure>& devices) override;
    void ShowErrorDialog(int code) override;
    // The running site's own address; without one, the configured scheme
    // and port on this computer.
    std::string WebSiteAddress() const override;
    // True also when no site was given.
    bool WebSiteRunning() const override;
    std::string WebSiteFailure() const override;

    // The first path (or the name of the first device whose MAC) a task
    // file cannot carry: one holding "==" or a line break. Empty when all
    // can go.
    static std::string FindUnsendable(const std::vector<std::string>& paths,
                                      const std::vector<DeviceStructure>& devices);

private:
    bool CheckAppFolder();
    void Warn(const std::string& messageKey, const std::string& informativeKey,
              const std::vector<std::string>& args);

    // Set at construction.
    IEventHandler& m_handler;
    platform::IAlerts& m_alerts;
    const platform::ILocalizer& m_localizer;
    platform::ISystemLog& m_systemLog;
    const AppOptions m_options;
    IWebSite* m_webSite = nullptr;
    platform::IInstanceLock* m_instanceLock = nullptr;
    platform::IMainQueue* m_queue = nullptr;
    std::string m_startFailure;
    // Last: its destructor waits for a job in hand, which may still use
    // the members above.
    CBridgeWorker m_worker;
};
