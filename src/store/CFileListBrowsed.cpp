/*
 * Remembers, per device MAC, which of its files have been listed and with what last-modified date,
 * so a listing can tell new and changed files from known ones. Initialize checks the registry path
 * and loads its entries as unseen; IsAlreadyBrowsed marks each file the listing meets as seen and
 * updates its date; Save writes only seen entries back, so a file not met since loading is dropped
 * from the registry. ComposePathByMAC gives the registry file name for one MAC.
 */
#include "store/CFileListBrowsed.h"

#include <boost/property_tree/ptree.hpp>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/SyncDefaults.h"
#include "store/detail/IndexFileXml.h"

using boost::property_tree::ptree;

namespace {

// The log line ReadIndexFile is given for a file that does not parse.
const char* const kIncorrectLine = "FileBrowsed XML is incorrect!";

// A last component that names a file we may create, not the folder itself
// or its parent.
bool NamesAFile(const boost::filesystem::path& path) {
    // A path ending in a separator has an empty or "." last component and is refused here.
    const boost::filesystem::path name = path.filename();
    return !name.empty() && name != "." && name != ".." &&
           index_files::IsStorableText(path.native());
}

}  // namespace

bool CFileListBrowsed::Initialize(const std::wstring& filePath) {
    boost::filesystem::path path;
    if (!index_files::WideToPath(filePath, path) || !NamesAFile(path)) {
        CVRLog::LogData("CFileListBrowsed::Initialize: refused registry path \"" +
                        (path.empty() ? std::string("<not valid text>") : path.string()) +
                        "\"; every file is reported as new and nothing is saved");
        m_filePath.clear();
        return false;
    }
    m_filePath = path;

    ptree document;
    switch (index_files::ReadIndexFile(m_filePath, kIncorrectLine, document)) {
        case index_files::EIndexRead::kNoFile:
            return true;
        case index_files::EIndexRead::kMalformed:
            return false;
        case index_files::EIndexRead::kRead:
            break;
    }
    index_files::ForEachFileEntry(
        document, "CFileListBrowsed",
        [this](const std::string& mac, const boost::filesystem::path& path, const ptree& file) {
            // Loaded entries start unseen; a missing lmd attribute gives an empty date text.
            AddOldFile(mac, path, file.get<std::string>("<xmlattr>.lmd", ""), false);
        });
    return true;
}

namespace {

// A date as the registry keeps it. A fraction of a second, when the device
// sent one, is kept: without it the date would read back as another one,
// and the next listing would flag the file as new.
std::string RegistryDate(const CSyncDate& date) {
    static const std::string kMask = std::string(CSyncDate::GeneralMask) + "%F";
    return date.ToStr(kMask, false);
}

}  // namespace

bool CFileListBrowsed::AddOldFile(const std::string& mac, const boost::filesystem::path& path,
                                  const std::string& dateText, bool seen) {
    FileEntries& files = m_mapBrowsed[mac];
    // A path already known keeps its first entry: a duplicate in the file, or a second add,
    // changes nothing.
    if (files.find(path) == files.end()) {
        CFileBrowsed entry;
        entry.lmd = CSyncDate(dateText);
        entry.seen = seen;
        files.emplace(path, entry);
    }
    return true;
}

bool CFileListBrowsed::IsAlreadyBrowsed(const std::string& mac, const boost::filesystem::path& path,
                                        CFileBrowsed browsed) {
    const auto device = m_mapBrowsed.find(mac);
    if (device != m_mapBrowsed.end()) {
        const auto file = device->second.find(path);
        if (file != device->second.end()) {
            file->second.seen = true;
            // Example: an entry read with date D and listed again with D answers true; listed with
            // E it answers false and now holds E, so the next listing with E answers true.
            if (file->second.lmd == browsed.lmd) {
                return true;
            }
            file->second.lmd = browsed.lmd;
            return false;
        }
    }
    // An unknown file is added already seen, its date passed through the registry's own text form.
    AddOldFile(mac, path, RegistryDate(browsed.lmd), true);
    return false;
}

bool CFileListBrowsed::IsNew(const std::string& mac, const boost::filesystem::path& path,
                             CFileBrowsed /*browsed*/) const {
    const auto device = m_mapBrowsed.find(mac);
    // Only whether the path is known counts; the date is not compared and nothing is marked.
    return device == m_mapBrowsed.end() || device->second.find(path) == device->second.end();
}

bool CFileListBrowsed::Save() const {
    ptree document;
    ptree& root = document.add_child("Root", ptree());
    for (const auto& device : m_mapBrowsed) {
        if (!index_files::IsStorableText(device.first)) {
            CVRLog::LogData("CFileListBrowsed: device MAC holds a NUL; its entries are not saved");
            continue;
        }
        // The device node is written even when none of its files is.
        ptree& deviceNode = root.add_child("Device", ptree());
        deviceNode.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
            // Entries not met by IsAlreadyBrowsed since loading are not written, which drops them
            // from the registry.
            if (!file.second.seen) {
                continue;
            }
            // Generic form: '/' separators whatever the platform.
            const std::string path = file.first.generic_string();
            if (!index_files::IsStorableText(path)) {
                CVRLog::LogData("CFileListBrowsed: a path of device " + device.first +
                                " holds a NUL; it is not saved");
                continue;
            }
            ptree& fileNode = deviceNode.add_child("File", ptree());
            fileNode.put("<xmlattr>.path", path);
            fileNode.put("<xmlattr>.lmd", RegistryDate(file.second.lmd));
        }
    }
    return index_files::WriteIndexFile(m_filePath, document);
}

std::wstring CFileListBrowsed::ComposePathByMAC(const std::string& mac) {
    // The storage manager's one containment rule for names made from device
    // text (not empty, ".", "..", no '/', no NUL), plus valid UTF-8: the wide
    // form of anything else is empty, and all such MACs would share ".dat".
    const std::wstring wide = utf8_to_utf16(mac);
    if (!CFileSurveyor::IsSafeName(mac) || wide.empty()) {
        CVRLog::LogData("CFileListBrowsed: MAC \"" + (index_files::IsStorableText(mac) ? mac : "") +
                        "\" cannot name a registry file; its listing is not remembered");
        return std::wstring();
    }
    std::wstring name = wide + L".dat";
    // Colons become '-': the MAC "01:02:03" names the file "01-02-03.dat".
    ReplaceAll(name, L":", L"-");
    return name;
}
