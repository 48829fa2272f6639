#pragma once
// What the desktop does for the application: open a web address in the
// browser, a folder in the file manager, and bring the application forward.

#include <string>

namespace platform {

// Main thread only.
class IWorkspace {
public:
    virtual ~IWorkspace() = default;
    // False when nothing could be started for it (logged by the backend).
    virtual bool OpenUrl(const std::string& url) = 0;
    virtual bool OpenFolder(const std::string& folder) = 0;
    // Brings the application's windows in front of the others.
    virtual void ActivateApp() = 0;
};

}  // namespace platform
