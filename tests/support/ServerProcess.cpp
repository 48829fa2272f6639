/*
 * Runs the vortan-sync executable as a child process and watches it. Start builds the environment
 * and argv before forking; the child points its standard output, and optionally its standard
 * error, at a pipe and then execs. WaitForLine collects that pipe's bytes in m_text and records in
 * m_seen the offsets of the lines it has already returned, so later waits see only new matches.
 * Reap records the exit status through waitpid; IsRunning, Terminate and Kill all go through it.
 * The /proc readers reach the child through m_pid, which is reset to -1 once the child is reaped.
 */
#include "support/ServerProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"
#include "support/Deadline.h"
#include "support/FileAccessOverride.h"

namespace test_support {

std::string VortanSyncProgram() {
    return boost::filesystem::path(GetExecutablePath()).parent_path().string() + "/vortan-sync";
}

CServerProcess::~CServerProcess() { Kill(); }

bool CServerProcess::Start(const std::string& home, unsigned port, int timeoutMs) {
    // Kills and reaps any child from an earlier Start on this object and closes its pipe first.
    Kill();
    const std::string program = VortanSyncProgram();
    if (!boost::filesystem::exists(program)) {
        return false;
    }
    int fds[2];
    // Both ends are close-on-exec; dup2 clears that flag on the copy at fd 1, so the exec'd
    // program keeps only that copy of the write end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    utils::CUniqueFd readEnd(fds[0]);
    utils::CUniqueFd writeEnd(fds[1]);
    const std::string portText = std::to_string(port);
    // Everything exec needs is built before the fork: between fork and exec
    // only async-signal-safe calls are allowed, and the test binary may
    // have threads of its own.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Any inherited VORTAN_SYNC_HOME is dropped, so the child sees exactly one, set to `home`;
        // 17 is the length of "VORTAN_SYNC_HOME=".
        if (std::strncmp(*entry, "VORTAN_SYNC_HOME=", 17) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("VORTAN_SYNC_HOME=" + home);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        // These pointers point into `environment`'s strings, which must stay unchanged until
        // execve.
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    std::string name = "vortan-sync";
    std::string portOption = "--port";
    std::string loopbackOption = "--loopback";
    // The server under test runs headless even where a display is present.
    std::string headlessOption = "--headless";
    std::string portValue = portText;
    std::string webPortOption = "--web-port";
    std::string webPortValue = std::to_string(m_webPort != 0 ? m_webPort : FreeLoopbackPort());
    const bool captureErrors = m_captureErrors;
    const bool withoutOverride = m_withoutOverride;
    char* const argv[] = {&name[0],          &portOption[0],     &portValue[0],
                          &loopbackOption[0], &headlessOption[0], &webPortOption[0],
                          &webPortValue[0],   nullptr};
    m_pid = ::fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        ::dup2(writeEnd.Get(), STDOUT_FILENO);
        if (captureErrors) {
            ::dup2(writeEnd.Get(), STDERR_FILENO);
        }
        // Exit code 126 tells a failed drop of the override apart from a failed exec (127); both
        // show up in ExitStatus once reaped.
        if (withoutOverride && !DropFileAccessOverrideForExec()) {
            ::_exit(126);
        }
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    // Only the child writes: once it ends, the output closes and Start
    // stops waiting for lines that will never come.
    writeEnd.Reset();
    m_exitStatus = -1;
    m_output = std::move(readEnd);
    // Clearing both makes the offsets in m_seen refer only to this child's output.
    m_text.clear();
    m_seen.clear();
    const std::string portLine = WaitForLine("Port: ", timeoutMs);  // scaled there
    // Each line gets its own full time-out; because WaitForLine scans all the text, a PIN line
    // printed before the port line is still found.
    m_pin = WaitForLine("PIN: ", timeoutMs);
    // atoi yields 0 for a missing or non-numeric line, which the check below rejects.
    m_port = static_cast<uint16_t>(std::atoi(portLine.c_str()));
    if (m_port == 0 || m_pin.empty()) {
        Kill();
        return false;
    }
    return true;
}

std::string CServerProcess::WaitForLine(const std::string& prefix, int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs(timeoutMs));
    for (;;) {
        size_t start = 0;
        // Every complete line is scanned again from the start; a trailing piece without '\n' waits
        // for more bytes.
        for (size_t end; (end = m_text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = m_text.substr(start, end - start);
            // m_seen holds the start offsets of lines already returned, so two waits for "Error: "
            // return the first and then the second such line.
            if (line.compare(0, prefix.size(), prefix) == 0 && m_seen.count(start) == 0) {
                m_seen.insert(start);
                return line.substr(prefix.size());
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_output.IsValid()) {
            return std::string();
        }
        pollfd fd{m_output.Get(), POLLIN, 0};
        // A time-out or EINTR goes around again, where the deadline check ends the wait.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(m_output.Get(), buffer, sizeof buffer);
        // 0 means the child closed its output, usually by exiting; resetting the descriptor makes
        // later waits return at once.
        if (n <= 0) {
            m_output.Reset();
            return std::string();
        }
        m_text.append(buffer, static_cast<size_t>(n));
    }
}

bool CServerProcess::Reap(bool wait) {
    if (m_pid <= 0) {
        return true;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, which counts as not reaped.
    const pid_t done = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    if (done != m_pid) {
        return false;
    }
    // A child ended by SIGKILL (signal 9) gets 128 + 9 = 137.
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return true;
}

// Calling this reaps a child that has ended, which sets ExitStatus and clears Pid.
bool CServerProcess::IsRunning() { return m_pid > 0 && !Reap(false); }

int CServerProcess::Terminate(int timeoutMs) {
    if (m_pid <= 0) {
        return m_exitStatus;
    }
    ::kill(m_pid, SIGTERM);
    // Bounded: 20 ms steps up to the caller's limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs(timeoutMs));
    while (std::chrono::steady_clock::now() < deadline) {
        if (Reap(false)) {
            return m_exitStatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the time-out the child is killed and reaped, but the caller gets -1 rather than the
    // status that reaping records.
    Kill();
    return -1;
}

void CServerProcess::Kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        (void)Reap(true);
    }
    m_output.Reset();
}

long ProcFileField(const std::string& file, const std::string& name) {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        // Matches `name` at the start of a line only; strtol skips the spaces that follow, so
        // "VmRSS:    1234 kB" gives 1234.
        if (line.compare(0, name.size(), name) == 0) {
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
        }
    }
    return -1;
}

long CServerProcess::ChildField(const std::string& file, const std::string& name) const {
    if (m_pid <= 0) {
        return -1;
    }
    return ProcFileField("/proc/" + std::to_string(m_pid) + "/" + file, name);
}

long CServerProcess::ThreadCount() const { return ChildField("status", "Threads:"); }

long CServerProcess::ResidentKib() const { return ChildField("status", "VmRSS:"); }

long CServerProcess::AnonymousKib() const { return ChildField("smaps_rollup", "Anonymous:"); }

long CServerProcess::PeakResidentKib() const { return ChildField("status", "VmHWM:"); }

bool CServerProcess::ResetPeakResident() const {
    if (m_pid <= 0) {
        return false;
    }
    // "5" resets the peak resident set size to the current one.
    std::ofstream control("/proc/" + std::to_string(m_pid) + "/clear_refs");
    control << "5";
    control.flush();
    // A write the kernel refused leaves the stream failed after the flush, which turns into false
    // here.
    return static_cast<bool>(control);
}

}  // namespace test_support
