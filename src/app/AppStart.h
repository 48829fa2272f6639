#pragma once
// What the executable tells whoever started it once the server runs: the
// service port and the PIN new devices must enter. Everything else goes
// to the server log.

#include <cstdint>

// Waits up to `listenerWaitMs` for the listener, then writes "Port: N" (or
// why there is none) and "PIN: NNNN".
void ReportStartToConsole(uint32_t listenerWaitMs);
