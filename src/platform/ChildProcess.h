#pragma once
// Running one system tool (systemctl, pkexec, rm) with a fixed argument list
// and waiting for that child alone, or starting a helper program of this
// system's own that runs beside the process until it is ended. No shell is
// involved, so no argument is ever split, expanded or re-parsed, whatever
// characters it holds.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// What became of one child. The platform layer sits below the log, so the
// caller logs Describe() when it needs to.
struct ChildResult {
    bool started = false;   // the program was found and began to run
    int spawnError = 0;     // errno of the failed start when !started
    bool exited = false;    // it ended by itself (not by a signal)
    int exitStatus = -1;    // its exit status when exited
    int signal = 0;         // the signal that ended it, when not exited
    int waitError = 0;      // errno when it could not be waited for

    // It ran and exited with status 0.
    bool Succeeded() const { return started && exited && exitStatus == 0; }
    // One short phrase for a log line ("exit status 1", "not started: ...").
    std::string Describe() const;
};

// Runs argv[0], which must be an absolute path (PATH is never searched),
// with `argv` as its arguments and this process's environment, and waits
// for that very child (other children of the process are left alone). The
// child starts with no blocked signals and every signal at its default
// handling, whatever this process blocks or ignores.
//
// When `output` is given, the child is a query: its standard input and
// standard error are /dev/null (what went wrong shows in the result, and a
// tool's complaint, such as systemctl's on a machine without systemd, is
// not the user's to read) and its standard output is captured: at most
// `outputLimit` bytes are kept, the rest is read and dropped so the child
// never blocks on a full pipe. When
// it is null, the child shares this process's standard streams (pkexec
// needs the terminal when no graphical agent runs).
//
// The child-ended signal must not be ignored while a child is waited for
// (the kernel would reap it and the status would be lost), so an ignored
// SIGCHLD is set to its default handling for the duration and restored.
// One caller at a time per process, for that reason.
ChildResult RunChild(const std::vector<std::string>& argv, std::string* output = nullptr,
                     size_t outputLimit = 4096);

// Starts argv[0], which must be an absolute path, as RunChild does (this
// process's environment, no blocked signals, every signal at its default)
// and returns at once. Each pair of `descriptors` hands this process's
// descriptor `first` to the child as its descriptor `second` (`first` must
// differ from every `second`); the child's standard input and output are
// /dev/null unless handed over, its standard error is this process's, and
// nothing else is inherited that is close-on-exec here. Returns the child's
// process id, or -1 with the errno of the failed start in `spawnError`. The
// caller ends the child with EndChild, once.
pid_t StartChild(const std::vector<std::string>& argv,
                 const std::vector<std::pair<int, int>>& descriptors, int& spawnError);

// Sends `signal` (0: none, the child ends by itself) to the child `pid` that
// StartChild started and waits for that child to end. `started` is true in
// the result. When this process ignores SIGCHLD the kernel has reaped the
// child itself: the result then has waitError ECHILD.
ChildResult EndChild(pid_t pid, int signal);

}  // namespace platform
