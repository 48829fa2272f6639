#pragma once
// The desktop's main loop: GLib's default main context, which GTK's
// dialogs also turn while they are modal.

#include <glib.h>

#include <atomic>
#include <map>

#include "platform/IMainQueue.h"

namespace platform {

// Post and Quit are thread-safe (GLib's idle sources are); the rest
// belongs to the main thread. Quit also ends the modal dialogs that run
// (see GtkModal.h).
class CGtkMainQueue final : public IMainQueue {
public:
    CGtkMainQueue();
    CGtkMainQueue(const CGtkMainQueue&) = delete;
    CGtkMainQueue& operator=(const CGtkMainQueue&) = delete;
    ~CGtkMainQueue() override;

    void Post(std::function<void()> work) override;
    TimerId StartTimer(double seconds, std::function<void()> work) override;
    void CancelTimer(TimerId id) override;
    void RunSlice(double seconds) override;
    void Run() override;
    void Quit() override;

private:
    struct Timer;
    static gboolean FireTimer(gpointer data);

    GMainLoop* m_loop;
    // Set by Quit from any thread; Run returns at once once it is set.
    std::atomic<bool> m_quitRequested{false};
    // Main thread only: pending timers by id, with their GLib sources.
    std::map<TimerId, Timer*> m_timers;
    TimerId m_nextTimer = 1;
};

}  // namespace platform
