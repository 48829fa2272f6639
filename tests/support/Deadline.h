#pragma once
// How long a test may wait for a state before it calls the wait a failure,
// in one place for every build.
//
// A test writes the bound a plain build needs on a loaded two-core machine,
// generous enough that only a fault reaches it, and waits for
// DeadlineMs(bound):
//
//     ASSERT_TRUE(WaitUntil(done, test_support::DeadlineMs(3000)));
//
// The sanitizer builds run the same code several times slower (ThreadSanitizer
// most, since it watches every memory access of every thread), so their
// bounds are the plain ones times kDeadlineScale. The helpers of
// tests/support that take a time-out (CServerProcess::Start, WaitForLine and
// Terminate, the device client's replies, handshakes and closes, the HTTP
// client, ReceiveUpTo, WaitForPeerClose) scale it themselves: their callers
// pass the plain bound. A window in which nothing must happen (ExpectSilence,
// a pause that must pass before an event) is not a deadline and is never
// scaled, nor is a server's own time-out that a test sets or measures.

#include <chrono>

namespace test_support {

// 5 under ThreadSanitizer, 3 under AddressSanitizer (with or without
// UndefinedBehaviorSanitizer), 1 otherwise. GCC defines __SANITIZE_*__;
// clang answers __has_feature.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kDeadlineScale = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kDeadlineScale = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kDeadlineScale = 5;
#elif __has_feature(address_sanitizer)
inline constexpr int kDeadlineScale = 3;
#else
inline constexpr int kDeadlineScale = 1;
#endif
#else
inline constexpr int kDeadlineScale = 1;
#endif

// The plain build's bound `plainMs` for this build.
constexpr int DeadlineMs(int plainMs) { return plainMs * kDeadlineScale; }

// The same as a duration, for comparisons with a measured time.
constexpr std::chrono::milliseconds Deadline(std::chrono::milliseconds plain) {
    return plain * kDeadlineScale;
}

}  // namespace test_support
