#pragma once
// The name half of the instance lock (FolderInstanceLock.h): the process
// binds an abstract Unix socket named after the folder's real path, which
// needs no folder, so it holds one that does not exist yet. The kernel
// frees the name when the process ends however it ends, and abstract names
// are shared by every user of the machine, but only within one network
// namespace and only for one spelling of the real path: a bind mount or
// another namespace meets only the lock file.

#include <string>

namespace platform {

// One thread at a time. Holds the socket until destroyed.
class CAbstractSocketInstanceLock final {
public:
    CAbstractSocketInstanceLock() = default;
    CAbstractSocketInstanceLock(const CAbstractSocketInstanceLock&) = delete;
    CAbstractSocketInstanceLock& operator=(const CAbstractSocketInstanceLock&) = delete;
    ~CAbstractSocketInstanceLock();

    // True when this object holds `folder` (also when called again for it).
    bool TryAcquire(const std::string& folder);

    // The socket name for `folder`: a fixed prefix and a digest of the real
    // path (of its nearest existing parent plus the rest, so a folder not
    // made yet names the same lock as after it is made).
    static std::string LockName(const std::string& folder);

private:
    int m_fd = -1;
    std::string m_name;
};

}  // namespace platform
