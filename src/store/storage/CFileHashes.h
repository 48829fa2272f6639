#pragma once
// The process-wide cache of file digests, per device and per file inside the
// device's folder, so that browse listings need not read whole files. Uploads
// record the digest they were checked against; listings compute a quick
// digest for a file without one. It lives in memory for the whole process and
// is written to "hashes.cfg" when a device reports a completed sync.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "foundation/AutoSection.h"

namespace hash_cache {
class CDigestCache;
}

// All members are static; the constructor and destructor do nothing.
//
// Thread-safe. m_mutex guards the cache and is held only for a look-up, an
// addition or the copy a save starts from: no file read or write and no
// digest is made under it, so uploads never wait for the disk. Saves are
// serialised by m_saveMutex, taken before m_mutex. Initialize runs once on
// the main thread before the server starts.
class CFileHashes {
public:
    CFileHashes() = default;
    ~CFileHashes() = default;

    // The first call remembers `filePath` and returns LoadConfiguration();
    // later calls change nothing and return true. A path that is no valid
    // text is logged and leaves the cache without a file (returns false).
    static bool Initialize(const std::wstring& filePath);

    // Adds every entry of the cache file. True when the file does not exist
    // or could not be opened (the cache stays as it is) and when it was read;
    // false, with "Hash XML is incorrect!" and the reason logged and nothing
    // added, when it is not a well-formed document.
    static bool LoadConfiguration();

    // Rewrites the whole cache file (atomically, mode 0600) from a copy of
    // the cache taken at the start. False (logged) when no file was set or
    // it could not be written; the previous file then stays intact. An entry
    // whose MAC or path holds a NUL is left out and logged, since it would
    // cut the file short for the reader.
    static bool SaveConfiguration();

    // Records `digest` for the device and path, replacing a digest already
    // recorded there: the caller describes the file that now lies at that
    // path, and an earlier version has been moved aside or deleted.
    // True; false (logged) only when the device's table is full.
    static bool AddFile(const std::string& mac, const boost::filesystem::path& path,
                        const std::string& digest);
    // The same for the SHA-256 of the whole file, which had `size` bytes
    // and the modification time `modifiedNs` (nanoseconds since 1970) when
    // it was made: FindWholeDigest then answers for the file as long as
    // both stay the same.
    static bool AddWholeDigest(const std::string& mac, const boost::filesystem::path& path,
                               const std::string& digest, unsigned long long size,
                               long long modifiedNs);
    // A file's modification time as those two take it.
    static long long ModifiedNs(const struct stat& file) {
        return static_cast<long long>(file.st_mtim.tv_sec) * 1000000000LL + file.st_mtim.tv_nsec;
    }
    // The digest recorded for the device and path when it was recorded as
    // the whole digest of a file of exactly this size and modification
    // time; nothing else (a quick digest, another version of the file).
    static std::optional<std::string> FindWholeDigest(const std::string& mac,
                                                      const boost::filesystem::path& path,
                                                      unsigned long long size,
                                                      long long modifiedNs);

    // The recorded digest for the device and path, returned as it is (even
    // when empty); else the quick digest of `fullPath` (its first 983,040
    // bytes), which is then recorded; else an empty text and nothing
    // recorded.
    static std::string GetHashForFile(const std::string& mac, const boost::filesystem::path& path,
                                      const boost::filesystem::path& fullPath);
    // The same with the quick digest made by `quickDigest` (false when the
    // file cannot be read): walks that hold the file's folder open read it
    // through that folder, never through a path a link could redirect. The
    // digest is made without the cache's lock; when another thread records
    // the path meanwhile, its digest is the answer.
    static std::string GetHashForFile(const std::string& mac, const boost::filesystem::path& path,
                                      const std::function<bool(std::string&)>& quickDigest);

    // Returns SaveConfiguration(), or true at once when
    // nothing changed since the file was last read or written. Called when
    // a completed sync's date was stored.
    static bool Commit();

private:
    // Set by Initialize (the main thread, before any other caller).
    static boost::filesystem::path m_ConfigFilePath;

    // Taken before m_mutex.
    static utils::CAutoSection m_saveMutex;

    static utils::CAutoSection m_mutex;
    // Guarded by m_mutex.
    static hash_cache::CDigestCache m_mapHashes;
    // Changes made to the cache, and how many of them the file holds.
    static unsigned long long m_changes;
    static unsigned long long m_savedChanges;
};
