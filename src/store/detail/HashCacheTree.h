#pragma once
// The document form of the hash cache, apart from its lock and its file so
// that the exact bytes can be checked on a cache of one's own:
//   <Root><Device mac="..."><File path="Photo/IMG_1.JPG" hash="..."/></Device></Root>

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "store/CFileHashes.h"

namespace index_files {

// One "Device" per device and one empty "File" per file, "path" then "hash";
// an empty cache is an empty "Root". Entries whose MAC or path holds a NUL
// are left out and logged.
boost::property_tree::ptree BuildHashCacheTree(const CFileHashes::DeviceDigests& cache);

using HashEntrySink = std::function<void(const std::string& mac,
                                         const boost::filesystem::path& path,
                                         const std::string& digest)>;

// Hands every entry of a parsed document to `sink`: "Device" children of
// "Root" and their "File" children only, anything else ignored. A missing
// "mac" reads as empty, a missing "path" as "unknownFilename", a missing
// "hash" as empty. A "path" that is not valid UTF-8 is logged and skipped.
void ReadHashCacheTree(const boost::property_tree::ptree& document, const HashEntrySink& sink);

}  // namespace index_files
