#pragma once
// The vortan-sync executable as a child process, for tests that must see
// the whole program: its start sequence, its signals, a SIGKILL in the
// middle of work, its threads and memory as the kernel counts them.
//
//     test_support::CServerProcess server;
//     ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
//     device.Connect(server.Port());  ... server.Pin() ...
//
// The child runs with VORTAN_SYNC_HOME set to the given folder, on
// loopback only, with its standard output on a pipe that Start reads for
// the port and the PIN. The destructor kills and reaps a child still
// running, so a failed test leaves no process behind.
//
// One thread at a time; not copyable.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>

#include "foundation/UniqueFd.h"
#include "support/FreeLoopbackPort.h"

namespace test_support {

// The vortan-sync executable beside the running test binary.
std::string VortanSyncProgram();

// The number after `name` on the first line of `file` (a /proc file such
// as "/proc/self/status") that begins with `name`; -1 when there is none or
// the file cannot be read.
long ProcFileField(const std::string& file, const std::string& name);

class CServerProcess {
public:
    CServerProcess() = default;
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;
    ~CServerProcess();

    // The web port the next Start asks for (--web-port); 0, the default,
    // takes a free one, so parallel servers never compete for a port.
    void SetWebPort(unsigned port) { m_webPort = port; }
    // Whether the next Start puts the child's standard error on the same
    // pipe as its standard output, so WaitForLine sees error lines too.
    void SetCaptureStandardError(bool capture) { m_captureErrors = capture; }
    // Whether the next Start runs the child without root's power to read
    // any file (DropFileAccessOverrideForExec), so a mode-000 file is
    // unreadable to it as to an ordinary user's server.
    void SetWithoutFileAccessOverride(bool without) { m_withoutOverride = without; }

    // Starts the executable in `home` asking for `port` and waits up to
    // DeadlineMs(`timeoutMs`) for its "Port: " and "PIN: " lines. False (the
    // child is killed) when the program is missing, the child could not
    // start, or a line did not come in time. Every time-out of this class
    // is a plain build's bound, scaled here (support/Deadline.h).
    bool Start(const std::string& home, unsigned port, int timeoutMs = 15000);

    // The next output line beginning with `prefix`, without the prefix;
    // empty when none came within DeadlineMs(`timeoutMs`) or the output
    // closed.
    std::string WaitForLine(const std::string& prefix, int timeoutMs);

    uint16_t Port() const { return m_port; }
    const std::string& Pin() const { return m_pin; }
    pid_t Pid() const { return m_pid; }
    // True while the child has not exited (reaps it when it has).
    bool IsRunning();
    // The exit status when the child has ended by itself: its exit code,
    // or 128 + the signal; -1 while it runs or before Start.
    int ExitStatus() const { return m_exitStatus; }

    // SIGTERM, then waits up to DeadlineMs(`timeoutMs`): the exit status,
    // or -1 when it did not end in time (it is then killed).
    int Terminate(int timeoutMs);
    // SIGKILL and reap: a crash as the kernel would make it.
    void Kill();

    // "Threads:" and "VmRSS:" (KiB) of /proc/<pid>/status; -1 when the
    // child is not running or the file cannot be read.
    long ThreadCount() const;
    long ResidentKib() const;
    // The "Anonymous:" total (KiB) of /proc/<pid>/smaps_rollup: what the
    // heaps, the thread stacks and the buffers hold, not the mapped
    // program; -1 as above.
    long AnonymousKib() const;
    // "VmHWM:" (KiB), the most the child has held since it started or since
    // the last ResetPeakResident; -1 as above.
    long PeakResidentKib() const;
    // Lowers the peak to what the child holds now (/proc/<pid>/clear_refs),
    // so the next PeakResidentKib covers only what follows. False when the
    // kernel refused.
    bool ResetPeakResident() const;

private:
    // Reaps an ended child without blocking; records its status.
    bool Reap(bool wait);
    // ProcFileField of /proc/<pid>/`file`; -1 when the child is not running.
    long ChildField(const std::string& file, const std::string& name) const;

    unsigned m_webPort = 0;
    bool m_captureErrors = false;
    bool m_withoutOverride = false;
    pid_t m_pid = -1;
    int m_exitStatus = -1;
    uint16_t m_port = 0;
    std::string m_pin;
    utils::CUniqueFd m_output;
    std::string m_text;
    std::set<size_t> m_seen;
};

}  // namespace test_support
