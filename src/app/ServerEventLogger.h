#pragma once
// The executable's event receiver: with no user interface of its own, it
// writes each server event to the server log.

#include <string>
#include <vector>

#include "server/IEventHandler.h"

// Stateless. Thread-safe (the log is). Lives in main() for the whole run and
// is registered before the server starts; it only logs, so it is safe while
// the core's state lock is held.
class CServerEventLogger final : public IEventHandler {
public:
    void ServerStateWasChanged(eServerState state) override;
    void FilesWasUpdated(const std::wstring& device, int count) override;
    void CheckUpdates() override;
    void SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) override;
    void PendingFailedFinish(const std::vector<int>& errors, const std::wstring& device,
                             int total, int failed) override;
};
