#pragma once
// The application's own diagnostics to the system log (syslog, facility
// user, tagged "VORTAN Sync"), optionally echoed to standard error.

#include "platform/ISystemLog.h"

namespace platform {

// Thread-safe (syslog is).
class CSyslogSystemLog final : public ISystemLog {
public:
    explicit CSyslogSystemLog(bool echoToStandardError);
    void Write(const std::string& line) override;

private:
    const bool m_echo;
};

}  // namespace platform
