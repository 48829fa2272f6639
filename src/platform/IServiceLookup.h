#pragma once
// Whether the system's service manager knows a service. The previous
// version ran as a system service; the launch asks whether it is still
// registered before it removes the old installation.

#include <string>

namespace platform {

// One thread at a time.
class IServiceLookup {
public:
    virtual ~IServiceLookup() = default;

    // True when the service manager has loaded `unit` (a full unit name such
    // as "name.service"). False when it does not know it, or when there is
    // no service manager to ask.
    virtual bool IsRegistered(const std::string& unit) = 0;
};

}  // namespace platform
