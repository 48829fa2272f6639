#pragma once
// What the sections that drive the real vortan-sync share: a home folder
// per run, starting the server from beside bench_scale, pairing a device,
// and the resident sizes of the server and of the bench's own processes.

#include <string>

#include <boost/filesystem/path.hpp>

#include "support/DeviceTestClient.h"
#include "support/ServerProcess.h"

namespace scale_bench {

// The declaration line every message body starts with.
inline constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A fresh application folder below the system's temporary folder, with the
// storage folder made; removed by RemoveScaleHome.
boost::filesystem::path MakeScaleHome(const std::string& name);
void RemoveScaleHome(const boost::filesystem::path& home);

// Starts the vortan-sync beside this program in `home` on a free loopback
// port. False (printed) when it did not start.
bool StartServer(test_support::CServerProcess& server, const boost::filesystem::path& home);

// Connects, hand-shakes as `type` and authorises `name`/`mac` with the
// server's PIN; false when a step failed. `source` is a loopback address
// to connect from (empty: 127.0.0.1).
bool PairDevice(test_support::CDeviceTestClient& device, test_support::CServerProcess& server,
                int type, const std::string& name, const std::string& mac,
                const std::string& source = std::string());

// Makes the server hand the memory its start left free back to the system,
// as it does after every large list (a check list of about 1.5 MiB from a
// device of its own), so that an idle size holds no leftovers of loading a
// large hash cache. False when the list got no answer.
bool SettleServer(test_support::CServerProcess& server);

// The server's resident size once it stops moving (two readings 200 ms
// apart within 256 KiB of each other; at most about 5 s), in KiB.
long SettledResidentKib(test_support::CServerProcess& server);

// The "Anonymous:" total of /proc/<pid>/smaps_rollup, in KiB; -1 when it
// cannot be read.
long AnonymousKib(int pid);

// This process's own "VmRSS:" and "VmHWM:" in KiB, and the reset of the
// latter to the former.
long OwnResidentKib();
long OwnPeakResidentKib();
void ResetOwnPeakResident();

}  // namespace scale_bench
