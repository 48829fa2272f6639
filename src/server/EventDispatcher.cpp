/*
 * Hands each server event straight to the single receiver held in an atomic pointer, on the
 * caller's thread; a call made while no receiver is set does nothing.
 */
#include "server/EventDispatcher.h"

EventDispatcher* EventDispatcher::Instance() {
    // A function-local static is built once, thread-safely, on the first call, and lives until the
    // process ends.
    static EventDispatcher instance;
    return &instance;
}

void EventDispatcher::setHandler(IEventHandler* handler) {
    m_handler.store(handler);
}

void EventDispatcher::SendServerStateWasChanged(eServerState state) {
    // The pointer is loaded once, so the null check and the call see the same receiver even if
    // setHandler runs meanwhile.
    if (IEventHandler* handler = m_handler.load()) {
        handler->ServerStateWasChanged(state);
    }
}

void EventDispatcher::SendFilesWasUpdated(const std::wstring& device, int count,
                                          const std::wstring& /*storageFolder*/) {
    if (IEventHandler* handler = m_handler.load()) {
        handler->FilesWasUpdated(device, count);
    }
}

void EventDispatcher::SendNeedToCheckUpdates() {
    if (IEventHandler* handler = m_handler.load()) {
        handler->CheckUpdates();
    }
}

void EventDispatcher::SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) {
    if (IEventHandler* handler = m_handler.load()) {
        handler->SendMsg(key, args);
    }
}

void EventDispatcher::SendPendingFailedFinish(const std::vector<int>& errors,
                                              const std::wstring& device, int total,
                                              int failed) {
    if (IEventHandler* handler = m_handler.load()) {
        handler->PendingFailedFinish(errors, device, total, failed);
    }
}
