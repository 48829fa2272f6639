#pragma once
// One running application per application folder.

#include <string>

namespace platform {

class IInstanceLock {
public:
    virtual ~IInstanceLock() = default;
    // Claims `folder` for this process until it ends. False when another
    // process (of any user) holds it, or the claim cannot be made.
    virtual bool TryAcquire(const std::string& folder) = 0;
    // Why the last TryAcquire answered false when no other process holds
    // the folder (the claim could not be made); empty otherwise.
    virtual std::string Failure() const = 0;
};

}  // namespace platform
