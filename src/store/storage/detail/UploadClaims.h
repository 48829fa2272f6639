#pragma once
// The targets being written right now, process-wide. A device's sync and
// browse connections (or two devices sharing a name after a rename) could
// otherwise append to the same "_tmp" at once and interleave their bytes,
// or place a file while the other still writes it.

#include <string>

#include <boost/filesystem/path.hpp>

namespace storage {

// Holds one target for its lifetime. Move-less and copy-less; one thread.
// Thread-safe as a whole: the set behind it has its own lock.
class CUploadClaim {
public:
    // Claims `target` (compared as the path text built for it). Held()
    // tells whether it was free.
    explicit CUploadClaim(const boost::filesystem::path& target);
    CUploadClaim(const CUploadClaim&) = delete;
    CUploadClaim& operator=(const CUploadClaim&) = delete;
    // Releases the target when this claim holds it.
    ~CUploadClaim();

    bool Held() const { return m_held; }

private:
    const std::string m_key;
    bool m_held = false;
};

}  // namespace storage
