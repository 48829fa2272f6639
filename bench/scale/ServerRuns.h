#pragma once
// What the sections that run the real vortan-sync share: application
// folders of their own below one scratch folder (removed at the end), a
// hash cache file of N entries written beforehand, and clocks.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include "foundation/AtomicFile.h"
#include "store/DigestTable.h"
#include "store/HashCacheFile.h"

namespace scale_bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A folder below the system's temporary folder (TMPDIR, else /tmp) for one
// section's application folders; removed with the object, however the
// section ends.
class CScratchFolder {
public:
    CScratchFolder() {
        boost::system::error_code error;
        const boost::filesystem::path temporary = boost::filesystem::temp_directory_path(error);
        if (error) {
            return;
        }
        std::string pattern = (temporary / "vortan-scale.XXXXXX").string();
        if (::mkdtemp(&pattern[0]) != nullptr) {
            m_path = pattern + "/";
        }
    }
    ~CScratchFolder() {
        if (!m_path.empty()) {
            boost::system::error_code ignored;
            boost::filesystem::remove_all(m_path, ignored);
        }
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    bool IsValid() const { return !m_path.empty(); }

    // A fresh application folder `name` with its storage folder, as after a
    // first start; ends with '/'.
    std::string Home(const std::string& name) const {
        const std::string home = m_path + name + "/";
        boost::filesystem::create_directories(home + "VORTANSyncStorage");
        return home;
    }

private:
    std::string m_path;
};

// Writes "hashes.cfg" into `home` with `entries` digests spread over four
// devices, named as phones name their photos. False when it cannot.
inline bool WriteHashCache(const std::string& home, size_t entries) {
    hash_cache::CDigestCache cache;
    unsigned long long state = 0x9E3779B97F4A7C15ULL;
    char digest[65];
    char path[96];
    for (size_t i = 0; i < entries; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:31:%02zx", i % 4);
        std::snprintf(path, sizeof path, "Photo/2024/%02zu/IMG_20240%zu%02zu_%06zu.JPG",
                      i % 12 + 1, i % 9 + 1, i % 28 + 1, i);
        for (int k = 0; k < 64; k += 16) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::snprintf(digest + k, 17, "%016llx", state);
        }
        (void)cache.Device(mac).Set(path, digest);
    }
    return WriteFileAtomically(home + "hashes.cfg", 0600, [&cache](const AtomicFileSink& sink) {
        return hash_cache::WriteHashCacheText(cache, sink);
    });
}

}  // namespace scale_bench
