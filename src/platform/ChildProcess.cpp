/*
 * Starts system tools with posix_spawn in one of two ways: RunChild runs a tool to its end,
 * optionally capturing its standard output, while StartChild launches a helper that the caller
 * later ends with EndChild. Both share CSpawnSetup, which clears the child's signal mask and
 * resets every signal to its default, and ArgumentList, which borrows the strings of argv.
 * RunChild also keeps CChildSignalGuard alive across the spawn and the wait, so an ignored SIGCHLD
 * cannot let the kernel reap the child before WaitFor reads its status.
 */
#include "platform/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace platform {

namespace {

// Sets an ignored or auto-reaping SIGCHLD to its default for one child's
// life and restores the previous handling afterwards.
class CChildSignalGuard {
public:
    CChildSignalGuard() {
        if (::sigaction(SIGCHLD, nullptr, &m_previous) != 0) {
            return;
        }
        // A handler set with SA_SIGINFO lives in sa_sigaction, so sa_handler is compared with
        // SIG_IGN only when that flag is clear.
        const bool ignored = (m_previous.sa_flags & SA_SIGINFO) == 0 &&
                             m_previous.sa_handler == SIG_IGN;
        // Nothing changes when SIGCHLD is neither ignored nor flagged SA_NOCLDWAIT, since the
        // kernel then keeps the ended child for waitpid.
        if (!ignored && (m_previous.sa_flags & SA_NOCLDWAIT) == 0) {
            return;
        }
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        // m_changed stays false if this fails, so the destructor never restores a disposition that
        // was not replaced.
        m_changed = ::sigaction(SIGCHLD, &standard, nullptr) == 0;
    }
    CChildSignalGuard(const CChildSignalGuard&) = delete;
    CChildSignalGuard& operator=(const CChildSignalGuard&) = delete;
    ~CChildSignalGuard() {
        if (m_changed) {
            ::sigaction(SIGCHLD, &m_previous, nullptr);
        }
    }

private:
    struct sigaction m_previous = {};
    bool m_changed = false;
};

// Owns the spawn attributes and file actions of one start.
class CSpawnSetup {
public:
    CSpawnSetup() {
        m_ready = ::posix_spawnattr_init(&m_attributes) == 0;
        if (!m_ready) {
            return;
        }
        // The destructor cleans up only when m_ready is true, so a failed second init must destroy
        // the first object here.
        m_ready = ::posix_spawn_file_actions_init(&m_actions) == 0;
        if (!m_ready) {
            ::posix_spawnattr_destroy(&m_attributes);
            return;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The server blocks its stop signals in every thread and ignores
        // SIGPIPE; a tool must not inherit either.
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &all);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;
    ~CSpawnSetup() {
        if (m_ready) {
            ::posix_spawn_file_actions_destroy(&m_actions);
            ::posix_spawnattr_destroy(&m_attributes);
        }
    }

    bool Ready() const { return m_ready; }
    posix_spawnattr_t* Attributes() { return &m_attributes; }
    posix_spawn_file_actions_t* Actions() { return &m_actions; }

private:
    bool m_ready = false;
    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
};

// Reads the pipe to its end, keeping at most `limit` bytes.
void DrainPipe(int fd, std::string* output, size_t limit) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // A read interrupted by a signal before any data arrived is retried rather than taken as
        // the end of the pipe.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        // Room below the limit, clamped at zero: with limit 4096, 4000 bytes kept and a 4096-byte
        // read, 96 bytes are appended and the rest dropped, but reading goes on to end of file.
        const size_t room = limit > output->size() ? limit - output->size() : 0;
        output->append(buffer, std::min(room, static_cast<size_t>(got)));
    }
}

// Waits for the child `pid` to end and fills in how it ended.
void WaitFor(pid_t pid, ChildResult& result) {
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // errno still holds waitpid's error here, for example ECHILD when the child was already
    // reaped.
    if (waited != pid) {
        result.waitError = errno;
        return;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

std::vector<char*> ArgumentList(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        // The pointers borrow the strings' buffers, so argv must outlive the spawn; the const_cast
        // only meets posix_spawn's char* const[] parameter.
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    return arguments;
}

bool IsAbsoluteProgram(const std::vector<std::string>& argv) {
    // posix_spawn does not search PATH, so only an absolute argv[0] is accepted.
    return !argv.empty() && !argv[0].empty() && argv[0][0] == '/';
}

}  // namespace

std::string ChildResult::Describe() const {
    if (!started) {
        return std::string("not started: ") + ::strerror(spawnError);
    }
    if (waitError != 0) {
        return std::string("not waited for: ") + ::strerror(waitError);
    }
    if (exited) {
        return "exit status " + std::to_string(exitStatus);
    }
    return "ended by signal " + std::to_string(signal);
}

ChildResult RunChild(const std::vector<std::string>& argv, std::string* output,
                     size_t outputLimit) {
    ChildResult result;
    // An empty or relative program is reported as not started with EINVAL, without spawning
    // anything.
    if (!IsAbsoluteProgram(argv)) {
        result.spawnError = EINVAL;
        return result;
    }
    std::vector<char*> arguments = ArgumentList(argv);

    CSpawnSetup setup;
    if (!setup.Ready()) {
        result.spawnError = ENOMEM;
        return result;
    }
    int pipeFds[2] = {-1, -1};
    if (output != nullptr) {
        // O_CLOEXEC keeps both pipe ends out of any other child; the child receives its own copy
        // of the write end as standard output through the dup2 action.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            result.spawnError = errno;
            return result;
        }
        // dup2 clears close-on-exec on the child's copy only.
        ::posix_spawn_file_actions_addopen(setup.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(setup.Actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(setup.Actions(), pipeFds[1], STDOUT_FILENO);
    }

    // Lives until RunChild returns, after WaitFor, so SIGCHLD stays at its default for the child's
    // whole life.
    CChildSignalGuard signalGuard;
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), setup.Actions(), setup.Attributes(),
                                      arguments.data(), environ);
    // The parent's write end is closed before draining, or read would never see end of file while
    // this process still held a writer.
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
    }
    if (spawned != 0) {
        if (pipeFds[0] >= 0) {
            ::close(pipeFds[0]);
        }
        result.spawnError = spawned;
        return result;
    }
    result.started = true;
    if (output != nullptr) {
        // Draining comes before waiting, because a child blocked on a full pipe would never exit
        // and waitpid would hang.
        DrainPipe(pipeFds[0], output, outputLimit);
        ::close(pipeFds[0]);
    }

    WaitFor(pid, result);
    return result;
}

pid_t StartChild(const std::vector<std::string>& argv,
                 const std::vector<std::pair<int, int>>& descriptors, int& spawnError) {
    spawnError = 0;
    if (!IsAbsoluteProgram(argv)) {
        spawnError = EINVAL;
        return -1;
    }
    std::vector<char*> arguments = ArgumentList(argv);
    CSpawnSetup setup;
    if (!setup.Ready()) {
        spawnError = ENOMEM;
        return -1;
    }
    // True when some pair already supplies the child's descriptor `target`, so /dev/null is not
    // opened over it.
    auto handedOver = [&descriptors](int target) {
        for (const std::pair<int, int>& descriptor : descriptors) {
            if (descriptor.second == target) {
                return true;
            }
        }
        return false;
    };
    if (!handedOver(STDIN_FILENO)) {
        ::posix_spawn_file_actions_addopen(setup.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (!handedOver(STDOUT_FILENO)) {
        ::posix_spawn_file_actions_addopen(setup.Actions(), STDOUT_FILENO, "/dev/null", O_WRONLY,
                                           0);
    }
    // dup2 clears close-on-exec on the child's copy only.
    for (const std::pair<int, int>& descriptor : descriptors) {
        ::posix_spawn_file_actions_adddup2(setup.Actions(), descriptor.first, descriptor.second);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), setup.Actions(), setup.Attributes(),
                                      arguments.data(), environ);
    if (spawned != 0) {
        spawnError = spawned;
        return -1;
    }
    return pid;
}

ChildResult EndChild(pid_t pid, int signal) {
    ChildResult result;
    // The pid came from a successful StartChild, so only the exit status, signal or wait error
    // remain for WaitFor to fill in.
    result.started = true;
    // With signal 0 no kill is sent, and the call blocks until the child ends by itself.
    if (signal != 0) {
        ::kill(pid, signal);
    }
    WaitFor(pid, result);
    return result;
}

}  // namespace platform
