#pragma once
// The shell's one way to the server: every menu action and window reaches
// it through this bridge (ServiceLibWrapper), on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/DeviceStructure.h"

// The web site's login while it is still the one made for this
// installation. Plain value.
struct GeneratedLogin {
    std::string name;
    std::string password;
};

// What became of a storage move. Plain value.
struct StorageMoveResult {
    // 0 when moved; otherwise the refusal's result code.
    int code = 0;
    // The folder asked for, and the storage folder in force afterwards.
    std::string requested;
    std::string inForce;
    // Why it failed, in the user's words, where that is known; else empty.
    std::string reason;
};

// Main thread only.
class IServiceBridge {
public:
    virtual ~IServiceBridge() = default;

    // Starts the server (once, at launch); `migrated`: this launch has just
    // moved the previous version's files, so the storage folder setting is
    // reset to the default one. False when the server cannot run.
    virtual bool Start(bool migrated) = 0;
    // Why Start returned false, for the user, when the log alone would not
    // tell them what to do; empty otherwise.
    virtual std::string StartFailure() const = 0;

    // The web login while it is the one made for this installation (no
    // login of the user's own stored); nullopt once the user changed it.
    virtual std::optional<GeneratedLogin> GeneratedWebLogin() const = 0;

    // The application folder, ending with '/'.
    virtual std::string ApplicationFolder() const = 0;
    // The storage folder in use.
    virtual std::string StorageFolder() const = 0;
    // Moves the storage to `folder` away from the main thread and returns
    // at once; `done` runs later on the main thread with the outcome, after
    // a refusal has been shown to the user.
    using StorageMoveDone = std::function<void(const StorageMoveResult&)>;
    virtual void MoveStorageFolder(const std::string& folder, StorageMoveDone done) = 0;

    // An eServerState value.
    virtual int ServerState() const = 0;
    virtual void StartServer() = 0;
    // Away from the main thread, since it waits for the devices to let go;
    // the state event tells the menu what became of it.
    virtual void StopServer() = 0;

    virtual std::string ServerName() const = 0;
    // The PIN that pairs a new device now.
    virtual std::string CurrentPin() const = 0;
    // A refusal is shown to the user and answers false.
    virtual bool SetServerName(const std::string& name) = 0;

    // The registered devices, in the registry's order.
    virtual std::vector<DeviceStructure> Devices() const = 0;
    // Queues `paths` (absolute) for `devices` in one task file. A path or
    // MAC the task file cannot carry, or a task file that cannot be made,
    // is shown to the user and answers false (nothing queued).
    virtual bool SendFiles(const std::vector<std::string>& paths,
                           const std::vector<DeviceStructure>& devices) = 0;

    // The alert of a non-zero result code; nothing for 0.
    virtual void ShowErrorDialog(int code) = 0;

    // The local web site's address with its scheme and port, without a
    // fragment ("http://127.0.0.1:8084/").
    virtual std::string WebSiteAddress() const = 0;
    // False when the web site did not start (known once Start returned).
    virtual bool WebSiteRunning() const = 0;
    // Why it did not start (never a password); empty when it runs.
    virtual std::string WebSiteFailure() const = 0;
};
