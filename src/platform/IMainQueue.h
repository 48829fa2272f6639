#pragma once
// The application's main loop as the shell logic sees it: work posted from
// any thread, one-shot timers, and the loop itself. Every backend has one:
// GLib's main context on the desktop, a loop of our own headless, and a
// hand-turned queue with a virtual clock in the tests.

#include <cstdint>
#include <functional>

namespace platform {

// Names one pending timer; 0 is never a timer.
using TimerId = uint64_t;

// Post and Quit are thread-safe; everything else belongs to the main thread.
class IMainQueue {
public:
    virtual ~IMainQueue() = default;

    // Runs `work` on the main thread at a later turn of the loop, in the
    // order posted. Never runs it inside the call.
    virtual void Post(std::function<void()> work) = 0;

    // Runs `work` once, `seconds` from now. A timer that was cancelled or
    // has fired is forgotten; cancelling it again does nothing.
    virtual TimerId StartTimer(double seconds, std::function<void()> work) = 0;
    virtual void CancelTimer(TimerId id) = 0;

    // Turns the loop for about `seconds`, running what falls due, then
    // returns (the launch waits this way while a worker runs).
    virtual void RunSlice(double seconds) = 0;

    // Turns the loop until Quit.
    virtual void Run() = 0;
    // Makes Run return once the work at hand is done.
    virtual void Quit() = 0;
};

}  // namespace platform
