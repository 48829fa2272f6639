/*
 * Turns the per-device digest map into the property-tree document written as the hash cache, and
 * reads such a document back entry by entry. BuildHashCacheTree walks each device and its files in
 * map order and drops any part that fails IsStorableText. ReadHashCacheTree reuses
 * ForEachFileEntry, so the Root/Device/File walk and the path decoding match the other index
 * files.
 */
#include "store/detail/HashCacheTree.h"

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "store/SyncDefaults.h"
#include "store/detail/IndexFileXml.h"

namespace index_files {

using boost::property_tree::ptree;

ptree BuildHashCacheTree(const CFileHashes::DeviceDigests& cache) {
    ptree document;
    ptree& root = document.add_child("Root", ptree());
    for (const auto& device : cache) {
        // A refused MAC drops the whole device, all of its files with it.
        if (!IsStorableText(device.first)) {
            CVRLog::LogData("Hash cache: device MAC holds a NUL; its digests are not saved");
            continue;
        }
        ptree& deviceNode = root.add_child("Device", ptree());
        deviceNode.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
            // generic_string writes '/' separators, the form the reader turns back into a path.
            const std::string path = file.first.generic_string();
            if (!IsStorableText(path) || !IsStorableText(file.second)) {
                CVRLog::LogData("Hash cache: an entry of device " + device.first +
                                " holds a NUL; it is not saved");
                continue;
            }
            ptree& fileNode = deviceNode.add_child("File", ptree());
            fileNode.put("<xmlattr>.path", path);
            fileNode.put("<xmlattr>.hash", file.second);
        }
    }
    return document;
}

void ReadHashCacheTree(const ptree& document, const HashEntrySink& sink) {
    ForEachFileEntry(document, "Hash cache",
                     [&sink](const std::string& mac, const boost::filesystem::path& path,
                             const ptree& file) {
                         sink(mac, path, file.get<std::string>("<xmlattr>.hash", ""));
                     });
}

}  // namespace index_files
