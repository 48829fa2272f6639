// The process-wide set of targets in progress.
#include "store/detail/UploadClaims.h"

#include <set>

#include "foundation/AutoSection.h"

namespace storage {
namespace {

// Made on first use; claims live on connection threads, which end before
// the process runs its static destructors.
struct ClaimSet {
    utils::CAutoSection section;
    std::set<std::string> targets;  // guarded by section
};

ClaimSet& Claims() {
    static ClaimSet claims;
    return claims;
}

}  // namespace

CUploadClaim::CUploadClaim(const boost::filesystem::path& target)
    : m_key(target.lexically_normal().string()) {
    ClaimSet& claims = Claims();
    utils::CAutoLock lock(claims.section);
    m_held = claims.targets.insert(m_key).second;
}

CUploadClaim::~CUploadClaim() {
    if (!m_held) {
        return;
    }
    ClaimSet& claims = Claims();
    utils::CAutoLock lock(claims.section);
    claims.targets.erase(m_key);
}

}  // namespace storage
