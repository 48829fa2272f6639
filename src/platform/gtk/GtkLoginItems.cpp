#include "platform/gtk/GtkLoginItems.h"

namespace platform {

CGtkLoginItems::~CGtkLoginItems() {
    if (m_watch != 0) {
        g_source_remove(m_watch);
    }
}

void CGtkLoginItems::SetChangeObserver(std::function<void()> observer) {
    const bool observed = static_cast<bool>(observer);
    m_autostart.SetChangeObserver(std::move(observer));
    if (observed && m_watch == 0) {
        // A look at one small file a second: cheaper and simpler than a
        // monitor on a folder that may not exist yet.
        m_watch = g_timeout_add(
            kWatchIntervalMs,
            [](gpointer self) -> gboolean {
                static_cast<CGtkLoginItems*>(self)->m_autostart.NotifyIfChanged();
                return G_SOURCE_CONTINUE;
            },
            this);
    } else if (!observed && m_watch != 0) {
        g_source_remove(m_watch);
        m_watch = 0;
    }
}

}  // namespace platform
