#pragma once
// The unfinished uploads of each device: temporary files that wait for the
// rest of their bytes or for a digest that comes later. A device may hold
// kMaxPerDevice of them; each one begun beyond that removes the oldest (by
// the time it was begun, or last written for those found at start-up), with
// one log line naming it (under a flood budget of their own), so a device that begins uploads and never ends
// them cannot fill the disk with them. An upload being received right now
// is never removed.
//
// Process-wide; thread-safe (one lock around the table, no file-system call
// under it).

#include <ctime>
#include <string>

#include <boost/filesystem/path.hpp>

namespace storage {

class CUnfinishedUploads {
public:
    static constexpr size_t kMaxPerDevice = 64;

    static CUnfinishedUploads& Instance();

    // The temporary file `tmp` (below the storage folder, its first element
    // the device folder) of the upload to `target` (the target's full path,
    // as claimed) was last written at `since` (nanoseconds since 1970).
    void Note(const boost::filesystem::path& tmp, const boost::filesystem::path& target,
              long long since);
    // `tmp` is no longer an unfinished upload (placed, dropped or removed).
    void Forget(const boost::filesystem::path& tmp);
    // Removes, below the storage folder open as `rootFd` (shown as `root`),
    // the oldest unfinished uploads of `tmp`'s device beyond the bound,
    // never `tmp` itself nor one whose target is being received. The number
    // removed.
    size_t Trim(int rootFd, const boost::filesystem::path& root, const boost::filesystem::path& tmp);
    // Forgets every upload (the storage folder changed).
    void Clear();
    // How many uploads of `device` are known.
    size_t CountOf(const std::string& device) const;
};

}  // namespace storage
