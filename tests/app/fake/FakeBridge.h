/*
 * Scripts the server bridge for the shell's tests. Each IServiceBridge query answers from a public
 * field the test sets. Starting the bridge and starting or stopping the server are added to the
 * shared CJournal. A storage move happens in two steps: MoveStorageFolder records the request and
 * holds its callback, and FinishMove later builds the outcome and calls it. This lets a test
 * inspect the window between the request and the result. CFakePreviousVersion logs to the same
 * journal, and its Migrate takes as long as the test's CFakeQueue clock says.
 */
#pragma once
// The server bridge as the shell's logic tests script it.

#include <optional>
#include <string>
#include <vector>

#include "app/IPreviousVersion.h"
#include "app/IServiceBridge.h"
#include "app/fake/FakePlatform.h"

namespace fake {

// Main thread only.
class CFakeBridge final : public IServiceBridge {
public:
    // The journal is held by reference and must outlive the bridge.
    explicit CFakeBridge(CJournal& journal) : m_journal(journal) {}

    bool Start(bool migrated) override {
        m_journal.Add(std::string("bridge: start ") + (migrated ? "migrated" : "not migrated"));
        return startSucceeds;
    }
    std::string StartFailure() const override { return startFailure; }
    std::optional<GeneratedLogin> GeneratedWebLogin() const override { return generatedLogin; }
    std::string ApplicationFolder() const override { return applicationFolder; }
    std::string StorageFolder() const override { return storageFolder; }
    // The outcome waits until the test calls FinishMove, as a move on the
    // bridge's worker does.
    void MoveStorageFolder(const std::string& folder, StorageMoveDone done) override {
        // A second request before FinishMove replaces the held callback, so the earlier callback
        // is never called.
        storageRequests.push_back(folder);
        pendingMove = std::move(done);
        pendingFolder = folder;
    }
    // If refused, the result carries code 1007 and moveFailure, and the folder stays where it was.
    // Otherwise the pending folder takes effect. Either way inForce is the folder afterwards, e.g.
    // /media/disk/Store after an accepted move there.
    void FinishMove() {
        StorageMoveResult result;
        result.requested = pendingFolder;
        if (refuseStorage) {
            result.code = 1007;
            result.reason = moveFailure;
        } else {
            storageFolder = pendingFolder;
        }
        result.inForce = storageFolder;
        StorageMoveDone done = std::move(pendingMove);
        // A moved-from std::function is valid but in an unspecified state. Assigning nullptr makes
        // it surely empty, so a second FinishMove calls nothing.
        pendingMove = nullptr;
        if (done) {
            done(result);
        }
    }
    int ServerState() const override { return state; }
    void StartServer() override { m_journal.Add("bridge: start server"); }
    void StopServer() override { m_journal.Add("bridge: stop server"); }
    std::string ServerName() const override { return serverName; }
    std::string CurrentPin() const override { return pin; }
    // Every name is recorded, refused ones too, so tests can see what was asked.
    bool SetServerName(const std::string& name) override {
        nameRequests.push_back(name);
        if (refuseName) {
            return false;
        }
        serverName = name;
        return true;
    }
    std::vector<DeviceStructure> Devices() const override { return devices; }
    bool SendFiles(const std::vector<std::string>& paths,
                   const std::vector<DeviceStructure>& targets) override {
        sent.push_back({paths, targets});
        return true;
    }
    void ShowErrorDialog(int code) override { errorDialogs.push_back(code); }
    std::string WebSiteAddress() const override { return webSiteAddress; }
    bool WebSiteRunning() const override { return webSiteRunning; }
    std::string WebSiteFailure() const override { return webSiteFailure; }

    struct Sent {
        std::vector<std::string> paths;
        std::vector<DeviceStructure> devices;
    };

    bool startSucceeds = true;
    std::string startFailure;
    std::optional<GeneratedLogin> generatedLogin;
    std::string applicationFolder = "/nonexistent/app folder/";
    // The trailing slash is kept on purpose, because the favourites test expects it in the
    // replaced path.
    std::string storageFolder = "/srv/storage/VORTANSyncStorage/";
    int state = 0;
    std::string serverName = "Office";
    std::string pin = "4821";
    bool refuseName = false;
    bool refuseStorage = false;
    std::string moveFailure;
    StorageMoveDone pendingMove;
    std::string pendingFolder;
    std::vector<DeviceStructure> devices;
    std::vector<Sent> sent;
    std::vector<std::string> nameRequests;
    std::vector<std::string> storageRequests;
    std::vector<int> errorDialogs;
    std::string webSiteAddress = "http://127.0.0.1:8084/";
    bool webSiteRunning = true;
    std::string webSiteFailure;

private:
    CJournal& m_journal;
};

// The previous version: the migration can be held until the test's clock
// passes a point, so the wait window's delay can be watched.
class CFakePreviousVersion final : public IPreviousVersion {
public:
    CFakePreviousVersion(CJournal& journal, CFakeQueue& queue)
        : m_journal(journal), m_queue(queue) {}
    bool Migrate() override;
    bool IsInstalled() override {
        m_journal.Add("previous: is installed");
        return installed;
    }
    bool Clean() override {
        m_journal.Add("previous: clean");
        return cleanSucceeds;
    }

    bool migrateSucceeds = true;
    // The migration lasts until the virtual clock reaches this.
    double migrateUntil = 0;
    bool installed = false;
    bool cleanSucceeds = true;
    bool migratedOnMainThread = false;

private:
    CJournal& m_journal;
    CFakeQueue& m_queue;
};

}  // namespace fake
