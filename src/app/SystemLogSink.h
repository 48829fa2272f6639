#pragma once
// Where the application's own diagnostics go: the system log in the
// running application, a collector in tests. The server log is not used
// for them, since it lives in the application folder, which may not exist
// yet (or must not be made) when these lines are written.

#include <functional>
#include <string>

// Receives one line at a time; must be safe to call from the thread that
// holds the object it was given to.
using SystemLogSink = std::function<void(const std::string& line)>;
