#pragma once
// One file of a pending-push task: where it lies on this computer and the
// name under which the device stores it. The constructors that derive the
// transfer name from a path arrive with the pending-file work.

#include <string>

// Plain value.
struct PendingPath {
    std::wstring fullPath;
    std::wstring transferName;
};
