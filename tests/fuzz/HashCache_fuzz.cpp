// The "hashes.cfg" reader on arbitrary file contents: the text is parsed as
// the cache's load does and its entries collected; when it was readable, the
// cache's own writing of those entries must read back to the same entries,
// or a restart would lose digests or attach them to other files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "fuzz/FuzzSupport.h"
#include "store/CFileHashes.h"
#include "store/detail/HashCacheTree.h"
#include "store/detail/IndexFileXml.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "hash cache: %s\n", what);
        std::abort();
    }
}

// The entries of `text` as the cache's load adds them (a later entry for
// the same device and path replaces an earlier one); false when malformed.
bool Collect(const std::string& text, CFileHashes::DeviceDigests& cache) {
    boost::property_tree::ptree document;
    if (index_files::ParseIndexText(text, "Hash XML is incorrect!", document) !=
        index_files::EIndexRead::kRead) {
        return false;
    }
    index_files::ReadHashCacheTree(
        document, [&cache](const std::string& mac, const boost::filesystem::path& path,
                           const std::string& digest) { cache[mac][path] = digest; });
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CFileHashes::DeviceDigests first;
    if (!Collect(text, first)) {
        return 0;
    }
    const std::string written = index_files::FormatIndexTree(index_files::BuildHashCacheTree(first));
    CFileHashes::DeviceDigests second;
    Check(Collect(written, second), "the cache's own file does not parse");
    // Entries holding a NUL are left out on purpose; the parser refuses any
    // text with a NUL, so none can be in `first`. A value the file cannot
    // carry as it is comes back with U+FFFD in place of what it held.
    bool allCarried = true;
    for (const auto& device : first) {
        allCarried = allCarried && fuzz_support::CarriedAsIs(device.first);
        for (const auto& entry : device.second) {
            allCarried = allCarried && fuzz_support::CarriedAsIs(entry.first.string()) &&
                         fuzz_support::CarriedAsIs(entry.second);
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
            if (!fuzz_support::CarriedAsIs(entry.first.string()) ||
                !fuzz_support::CarriedAsIs(entry.second)) {
                continue;
            }
            const auto other = second.find(device.first);
            Check(other != second.end(), "a device was lost");
            Check(other->second.count(entry.first) == 1, "a file's digest was lost");
        }
    }
    return 0;
}
