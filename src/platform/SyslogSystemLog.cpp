#include "platform/SyslogSystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace platform {

CSyslogSystemLog::CSyslogSystemLog(bool echoToStandardError) : m_echo(echoToStandardError) {
    ::openlog("VORTAN Sync", LOG_PID, LOG_USER);
}

void CSyslogSystemLog::Write(const std::string& line) {
    // "%s": the line is data, never a format.
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    if (m_echo) {
        const std::string text = line + "\n";
        // Nothing to do about a closed standard error.
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    }
}

}  // namespace platform
