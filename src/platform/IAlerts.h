#pragma once
// Modal alerts: a message the user must acknowledge before going on.

#include <string>

namespace platform {

enum class AlertStyle { Critical, Warning, Informational };

// Plain value.
struct Alert {
    AlertStyle style = AlertStyle::Informational;
    // Empty: the backend's default (the application's name).
    std::string windowTitle;
    std::string message;
    // Empty: none.
    std::string informative;
};

// Main thread only.
class IAlerts {
public:
    virtual ~IAlerts() = default;
    // Shows `alert` and returns once the user has closed it (at once where
    // nobody can see it).
    virtual void RunModal(const Alert& alert) = 0;
};

}  // namespace platform
