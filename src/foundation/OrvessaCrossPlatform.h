#pragma once
// The few operating-system services the server needs, under Windows-style
// names and result values: joinable worker threads, events with timed waits
// and a millisecond sleep.

#include <cstdint>

// Wait results, as the Windows calls they mirror.
constexpr uint32_t kOrvessaWaitObject0 = 0;
constexpr uint32_t kOrvessaWaitTimeout = 258;
constexpr uint32_t kOrvessaWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kOrvessaInfinite = 0xFFFFFFFFu;

using OrvessaThreadFunction = uint32_t (*)(void* argument);
using OrvessaThreadHandle = uint64_t;  // the pthread_t; 0 means no thread
using OrvessaEventHandle = void*;

// Runs `function(argument)` on a new joinable thread. A non-zero `priority`
// asks for SCHED_RR half-way between the current and the maximum priority.
// Returns the handle, or 0 when the thread cannot be started.
OrvessaThreadHandle OrvessaCreateWorkerThread(OrvessaThreadFunction function, void* argument,
                                              uint8_t priority);

// Joins a thread made by OrvessaCreateWorkerThread and returns its exit
// value through `exitValue` (may be null). Returns false for handle 0 or
// when the join fails.
bool OrvessaJoinWorkerThread(OrvessaThreadHandle handle, uint32_t* exitValue);

// Lets a thread made by OrvessaCreateWorkerThread end without being joined
// (a thread that deletes its own owner has nobody left to join it). The
// handle must not be used afterwards. Returns false for handle 0 or when the
// detach fails.
bool OrvessaDetachWorkerThread(OrvessaThreadHandle handle);

// Sleeps `milliseconds` in total, resuming after signals.
void OrvessaSleep(uint32_t milliseconds);

// Returns a new event, or null when `attributes` or `name` is non-null
// (neither is supported) or memory runs out. Auto-reset when
// `manualReset` is 0.
OrvessaEventHandle OrvessaCreateEvent(void* attributes, uint8_t manualReset, uint8_t initialState,
                                      const char* name);
// Returns 1, or 0 when the event's mutex cannot be taken.
int OrvessaSetEvent(OrvessaEventHandle event);
int OrvessaResetEvent(OrvessaEventHandle event);
// Returns kOrvessaWaitObject0, kOrvessaWaitTimeout or kOrvessaWaitFailed.
// kOrvessaInfinite waits without limit. Spurious wake-ups do not end it.
uint32_t OrvessaWaitForSingleObject(OrvessaEventHandle event, uint32_t milliseconds);
// Returns 1, or 0 for a null handle. Nobody may be waiting on it.
int OrvessaCloseEvent(OrvessaEventHandle event);
