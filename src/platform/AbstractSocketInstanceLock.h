#pragma once
// One running application per application folder, whoever runs it: the
// process binds an abstract Unix socket named after the folder's real
// path. The kernel frees the name when the process ends however it ends,
// so a crash never leaves a stale lock behind, and abstract names are
// shared by every user of the machine (within one network namespace).

#include <string>

#include "platform/IInstanceLock.h"

namespace platform {

// One thread at a time. Holds the socket until destroyed.
class CAbstractSocketInstanceLock final : public IInstanceLock {
public:
    CAbstractSocketInstanceLock() = default;
    CAbstractSocketInstanceLock(const CAbstractSocketInstanceLock&) = delete;
    CAbstractSocketInstanceLock& operator=(const CAbstractSocketInstanceLock&) = delete;
    ~CAbstractSocketInstanceLock() override;

    // True when this object holds `folder` (also when called again for it).
    bool TryAcquire(const std::string& folder) override;

    // The socket name for `folder`: a fixed prefix and a digest of the real
    // path (of its nearest existing parent plus the rest, so a folder not
    // made yet names the same lock as after it is made).
    static std::string LockName(const std::string& folder);

private:
    int m_fd = -1;
    std::string m_name;
};

}  // namespace platform
