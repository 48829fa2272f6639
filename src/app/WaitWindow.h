#pragma once
// The window shown while a long first-launch job (the migration) runs. It
// appears only when the job takes longer than kShowDelaySeconds, so a
// quick job never flashes a window.

#include <memory>
#include <string>

#include "platform/IMainQueue.h"
#include "platform/IWindows.h"

// Main thread only, except StopWaitDialog. Owned by the application
// delegate; outlives every work it posts (it lives as long as the loop).
class WaitWindow {
public:
    static constexpr double kShowDelaySeconds = 2.3;

    WaitWindow(platform::IMainQueue& queue, platform::IWindows& windows);

    void SetText(const std::string& text);
    // Only when stopped: the window shows after the delay unless stopped
    // before it.
    void StartWaitDialog();
    // Any thread: closes the window, or cancels its showing, on the main
    // loop's next turn.
    void StopWaitDialog();

    bool IsStopped() const { return m_stopped; }
    bool IsShowing() const { return m_showing; }

private:
    void ShowWaitProgress();
    platform::IWaitView& View();

    // Set at construction.
    platform::IMainQueue& m_queue;
    platform::IWindows& m_windows;

    std::unique_ptr<platform::IWaitView> m_view;
    std::string m_text;
    bool m_stopped = true;
    bool m_showing = false;
    platform::TimerId m_showTimer = 0;
};
