#pragma once
// One running application per application folder, whoever runs it and
// however the folder is reached. Two claims make it:
// - a lock held on the file "vortan-sync.lock" inside the folder (flock,
//   which belongs to the open file, so it holds across bind mounts, links,
//   mount and network namespaces: every path to the folder meets the same
//   file);
// - an abstract socket named after the folder's real path
//   (CAbstractSocketInstanceLock), which also covers a folder that does not
//   exist yet, as at the first start while the previous version's files
//   are moved over and the folder appears only at the end.
// The kernel frees both when the process ends however it ends, so a crash
// never leaves a stale lock behind.

#include <string>

#include "platform/AbstractSocketInstanceLock.h"
#include "platform/IInstanceLock.h"

namespace platform {

// One thread at a time. Holds its claims until destroyed.
class CFolderInstanceLock final : public IInstanceLock {
public:
    // The lock file's name inside the application folder.
    static constexpr const char* kLockFileName = "vortan-sync.lock";

    CFolderInstanceLock() = default;
    CFolderInstanceLock(const CFolderInstanceLock&) = delete;
    CFolderInstanceLock& operator=(const CFolderInstanceLock&) = delete;
    ~CFolderInstanceLock() override;

    // Claims the socket name of `folder`, then, when the folder exists, its
    // lock file. A folder that does not exist yet is claimed by the name
    // alone: call again once it exists to take the file too. True when
    // this object holds every claim that can be made now (also when called
    // again for the same folder); false when another process holds one, or
    // the lock file cannot be opened (Failure says why), or `folder` is not
    // the folder of an earlier claim.
    bool TryAcquire(const std::string& folder) override;
    std::string Failure() const override { return m_failure; }

private:
    CAbstractSocketInstanceLock m_name;
    // The lock file, open with its lock held; -1 until then.
    int m_fd = -1;
    std::string m_failure;
};

}  // namespace platform
