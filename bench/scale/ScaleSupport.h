#pragma once
// What the sections that drive the real vortan-sync share: starting the
// server from beside bench_scale in an application folder of a scratch
// folder (ServerRuns.h), settling it, and the resident sizes of the server
// and of the bench's own processes.

#include <string>

#include "ServerRuns.h"
#include "support/ServerProcess.h"

namespace scale_bench {

// Starts the vortan-sync beside this program in `home` (ending with '/')
// on a free loopback port. False when it did not start.
bool StartServer(test_support::CServerProcess& server, const std::string& home);

// Makes the server hand the memory its start left free back to the system,
// as it does after every large list (a check list of about 1.5 MiB from a
// device of its own), so that an idle size holds no leftovers of loading a
// large hash cache. False when the list got no answer.
bool SettleServer(test_support::CServerProcess& server);

// The server's resident size once it stops moving (two readings 200 ms
// apart within 256 KiB of each other; at most about 5 s), in KiB.
long SettledResidentKib(test_support::CServerProcess& server);

// This process's own "VmRSS:" and "VmHWM:" in KiB, and the reset of the
// latter to the former.
long OwnResidentKib();
long OwnPeakResidentKib();
void ResetOwnPeakResident();

}  // namespace scale_bench
