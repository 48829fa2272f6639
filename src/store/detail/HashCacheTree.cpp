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
        if (!IsStorableText(device.first)) {
            CVRLog::LogData("Hash cache: device MAC holds a NUL; its digests are not saved");
            continue;
        }
        ptree& deviceNode = root.add_child("Device", ptree());
        deviceNode.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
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
    const auto root = document.get_child_optional("Root");
    if (!root) {
        return;
    }
    for (const auto& device : *root) {
        if (device.first != "Device") {
            continue;
        }
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const auto& file : device.second) {
            if (file.first != "File") {
                continue;
            }
            const std::string pathText =
                file.second.get<std::string>("<xmlattr>.path", strUnknownFileName);
            boost::filesystem::path path;
            if (!pathText.empty() && !WideToPath(utf8_to_utf16(pathText), path)) {
                path.clear();
            }
            if (path.empty() && !pathText.empty()) {
                CVRLog::LogData("Hash cache: a path of device " + mac +
                                " is not valid UTF-8; its entry is skipped");
                continue;
            }
            sink(mac, path, file.second.get<std::string>("<xmlattr>.hash", ""));
        }
    }
}

}  // namespace index_files
