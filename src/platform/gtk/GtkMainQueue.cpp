#include "platform/gtk/GtkMainQueue.h"

#include <utility>

#include "platform/gtk/GtkModal.h"

namespace platform {

namespace {

struct PostedWork {
    std::function<void()> work;
};

gboolean RunPosted(gpointer data) {
    static_cast<PostedWork*>(data)->work();
    return G_SOURCE_REMOVE;
}

void DeletePosted(gpointer data) {
    delete static_cast<PostedWork*>(data);
}

gboolean SetFlag(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

// One pending timer. Owned by m_timers from StartTimer until it fires or
// is cancelled; FireTimer removes it from the map before running it.
struct CGtkMainQueue::Timer {
    CGtkMainQueue* queue;
    TimerId id;
    guint source;
    std::function<void()> work;
};

CGtkMainQueue::CGtkMainQueue() : m_loop(g_main_loop_new(nullptr, FALSE)) {}

CGtkMainQueue::~CGtkMainQueue() {
    for (auto& [id, timer] : m_timers) {
        g_source_remove(timer->source);
        delete timer;
    }
    g_main_loop_unref(m_loop);
}

void CGtkMainQueue::Post(std::function<void()> work) {
    // The idle source owns the work from here; GLib frees it through
    // DeletePosted once it has run (or the source is dropped).
    g_idle_add_full(G_PRIORITY_DEFAULT, &RunPosted, new PostedWork{std::move(work)},
                    &DeletePosted);
}

gboolean CGtkMainQueue::FireTimer(gpointer data) {
    Timer* timer = static_cast<Timer*>(data);
    timer->queue->m_timers.erase(timer->id);
    std::function<void()> work = std::move(timer->work);
    delete timer;
    work();
    return G_SOURCE_REMOVE;
}

TimerId CGtkMainQueue::StartTimer(double seconds, std::function<void()> work) {
    const TimerId id = m_nextTimer++;
    Timer* timer = new Timer{this, id, 0, std::move(work)};
    const guint milliseconds = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5);
    timer->source = g_timeout_add(milliseconds, &CGtkMainQueue::FireTimer, timer);
    m_timers.emplace(id, timer);
    return id;
}

void CGtkMainQueue::CancelTimer(TimerId id) {
    const auto found = m_timers.find(id);
    if (found == m_timers.end()) {
        return;
    }
    g_source_remove(found->second->source);
    delete found->second;
    m_timers.erase(found);
}

void CGtkMainQueue::RunSlice(double seconds) {
    bool over = false;
    const guint source =
        g_timeout_add(static_cast<guint>(seconds * 1000.0 + 0.5), &SetFlag, &over);
    while (!over) {
        g_main_context_iteration(nullptr, TRUE);
    }
    (void)source;  // removed itself when it set the flag
}

void CGtkMainQueue::Run() {
    // A Quit that came before (chosen in the menu while a launch alert was
    // open, or a stop signal during the launch) ends the run at once:
    // quitting a loop that does not run yet would be forgotten.
    if (m_quitRequested.load()) {
        return;
    }
    g_main_loop_run(m_loop);
}

void CGtkMainQueue::Quit() {
    m_quitRequested.store(true);
    // On the main thread, whichever loop turns it: the main loop, or that
    // of a modal dialog, which must end too for the process to end.
    g_idle_add(
        [](gpointer loop) -> gboolean {
            EndModalDialogs();
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
}

}  // namespace platform
