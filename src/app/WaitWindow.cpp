/*
 * Shows a wait view only once a main-queue timer fires, and hides it or cancels the timer in work
 * posted to the main loop.
 */
#include "app/WaitWindow.h"

WaitWindow::WaitWindow(platform::IMainQueue& queue, platform::IWindows& windows)
    : m_queue(queue), m_windows(windows) {}

platform::IWaitView& WaitWindow::View() {
    if (!m_view) {
        m_view = m_windows.MakeWaitView();
    }
    return *m_view;
}

void WaitWindow::SetText(const std::string& text) {
    m_text = text;
    View().SetText(text);
}

void WaitWindow::StartWaitDialog() {
    if (!m_stopped) {
        return;
    }
    m_stopped = false;
    m_showTimer = m_queue.StartTimer(kShowDelaySeconds, [this] { ShowWaitProgress(); });
}

void WaitWindow::ShowWaitProgress() {
    m_showTimer = 0;
    m_showing = true;
    View().Show();
}

void WaitWindow::StopWaitDialog() {
    // Until this posted work runs, m_stopped stays false, so a StartWaitDialog issued in between
    // returns without restarting the timer.
    m_queue.Post([this] {
        if (m_showing) {
            View().Close();
            m_showing = false;
        }
        if (m_showTimer != 0) {
            m_queue.CancelTimer(m_showTimer);
            m_showTimer = 0;
        }
        m_stopped = true;
    });
}
