// The "hashes.cfg" reader on arbitrary file contents: the text is parsed as
// the cache's load does and its entries collected; when it was readable, the
// cache's own writing of those entries must read back to the same entries,
// or a restart would lose digests or attach them to other files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "store/DigestTable.h"
#include "store/HashCacheFile.h"

namespace {

// Device MAC to (path as the cache compares it) to (path as written,
// digest).
using Entries = std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "hash cache: %s\n", what);
        std::abort();
    }
}

// The entries of `text` as the cache's load adds them (a later entry for
// the same device and path replaces an earlier one); false when malformed.
bool Collect(const std::string& text, hash_cache::CDigestCache& cache) {
    std::string error;
    return hash_cache::ReadHashCacheText(
        text,
        [&cache](const std::string& mac, std::string_view path, std::string_view digest) {
            (void)cache.Device(mac).Set(path, digest);
        },
        &error);
}

Entries EntriesOf(const hash_cache::CDigestCache& cache) {
    Entries entries;
    cache.ForEach([&entries](const std::string& mac, const hash_cache::CDeviceDigests& digests) {
        auto& files = entries[mac];
        digests.ForEach([&files](std::string_view path, std::string_view digest) {
            files[hash_cache::ComparablePath(path)] = {std::string(path), std::string(digest)};
        });
    });
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    hash_cache::CDigestCache cache;
    if (!Collect(text, cache)) {
        return 0;
    }
    std::string written;
    Check(hash_cache::WriteHashCacheText(cache,
                                         [&written](const char* bytes, size_t length) {
                                             written.append(bytes, length);
                                             return true;
                                         }),
          "the cache could not be written");
    hash_cache::CDigestCache reread;
    Check(Collect(written, reread), "the cache's own file does not parse");
    const Entries first = EntriesOf(cache);
    const Entries second = EntriesOf(reread);
    // Entries holding a NUL are left out on purpose; the parser refuses any
    // text with a NUL, so none can be in `first`. A value the file cannot
    // carry as it is comes back with U+FFFD in place of what it held.
    bool allCarried = true;
    for (const auto& device : first) {
        allCarried = allCarried && fuzz_support::CarriedAsIs(device.first);
        for (const auto& entry : device.second) {
            allCarried = allCarried && fuzz_support::CarriedAsIs(entry.second.first) &&
                         fuzz_support::CarriedAsIs(entry.second.second);
        }
    }
    if (allCarried) {
        Check(first == second, "the cache does not read back as it was written");
        return 0;
    }
    // Otherwise every entry carried as it is (device, path and digest)
    // still has its place; its digest may be another entry's that took the
    // same name.
    for (const auto& device : first) {
        if (!fuzz_support::CarriedAsIs(device.first)) {
            continue;
        }
        for (const auto& entry : device.second) {
            if (!fuzz_support::CarriedAsIs(entry.second.first) ||
                !fuzz_support::CarriedAsIs(entry.second.second)) {
                continue;
            }
            const auto other = second.find(device.first);
            Check(other != second.end(), "a device was lost");
            Check(other->second.count(entry.first) == 1, "a file's digest was lost");
        }
    }
    return 0;
}
