#pragma once
// The one way the server reaches the user interface: every event goes to a
// single registered IEventHandler, on the thread that raises it, with no
// queue and no thread hop.

#include <atomic>
#include <string>
#include <vector>

#include "server/IEventHandler.h"
#include "server/ServerState.h"

// Process-wide, made on first use, never destroyed before the process ends.
// Does not own the receiver, which must outlive every event. Thread-safe:
// the receiver pointer is atomic, so any thread may raise events; setHandler
// is meant to be called once, before the server threads exist.
class EventDispatcher {
public:
    static EventDispatcher* Instance();

    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // Replaces the receiver; null removes it. Without a receiver every Send
    // drops its event.
    void setHandler(IEventHandler* handler);

    void SendServerStateWasChanged(eServerState state);
    // `storageFolder` is accepted for the callers' convenience and not
    // handed on: the receiver knows the storage folder itself.
    void SendFilesWasUpdated(const std::wstring& device, int count,
                             const std::wstring& storageFolder);
    void SendNeedToCheckUpdates();
    void SendMsg(const std::wstring& key, const std::vector<std::wstring>& args);
    void SendPendingFailedFinish(const std::vector<int>& errors, const std::wstring& device,
                                 int total, int failed);

private:
    EventDispatcher() = default;

    std::atomic<IEventHandler*> m_handler{nullptr};
};
