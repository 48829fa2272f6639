#pragma once
// What the server tells the user interface. One receiver implements it and
// registers with EventDispatcher before the server starts.

#include <string>
#include <vector>

#include "server/ServerState.h"

// Every operation runs on the thread that raised the event (listener,
// connection, pending-file or web worker thread). ServerStateWasChanged
// arrives while the core's state lock is held, so a receiver must not wait
// for anything that needs that lock; posting the work elsewhere is safe.
// Receivers are never deleted through this interface, hence the protected
// non-virtual destructor.
class IEventHandler {
public:
    virtual void ServerStateWasChanged(eServerState state) = 0;
    // A sync connection of `device` received `count` files.
    virtual void FilesWasUpdated(const std::wstring& device, int count) = 0;
    // The user asked on the web site to check for application updates.
    virtual void CheckUpdates() = 0;
    // Show the localised message `key`, its "%@" places filled by `args` in
    // order.
    virtual void SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) = 0;
    // A push to `device` ended with `failed` of `total` files failed;
    // `errors` lists each distinct result code once, in order of first
    // occurrence.
    virtual void PendingFailedFinish(const std::vector<int>& errors, const std::wstring& device,
                                     int total, int failed) = 0;

protected:
    IEventHandler() = default;
    IEventHandler(const IEventHandler&) = default;
    IEventHandler& operator=(const IEventHandler&) = default;
    ~IEventHandler() = default;
};
