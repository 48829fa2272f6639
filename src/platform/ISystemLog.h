#pragma once
// The application's own diagnostics (launch, migration, missing status
// item), kept apart from the server log.

#include <string>

namespace platform {

// Thread-safe.
class ISystemLog {
public:
    virtual ~ISystemLog() = default;
    virtual void Write(const std::string& line) = 0;
};

}  // namespace platform
