#include "store/CFileListBrowsed.h"

#include <utility>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlAttributeText.h"
#include "foundation/XmlElementScanner.h"
#include "store/FileSystemOps.h"
#include "store/SyncDefaults.h"
#include "store/DateText.h"
#include "store/IndexFileXml.h"

namespace {

const char* const kIncorrectLine = "FileBrowsed XML is incorrect!";

// A last component that names a file we may create, not the folder itself
// or its parent.
bool NamesAFile(const boost::filesystem::path& path) {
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

    std::string text;
    if (index_files::ReadIndexFileText(m_filePath, text) == index_files::EIndexRead::kNoFile) {
        return true;
    }
    // Gathered apart, so that a file found malformed halfway adds nothing.
    DeviceEntries loaded;
    size_t added = 0;
    const index_files::EIndexRead read = index_files::ForEachFileEntryOfText(
        text, kIncorrectLine, "CFileListBrowsed",
        [&](const std::string& mac, const boost::filesystem::path& file,
            const std::vector<xmlscan::Attribute>& attributes) {
            FileEntries& files = loaded[mac];
            if (files.find(file) != files.end()) {
                return;  // the first entry of a path stays, as AddOldFile keeps it
            }
            const std::string* date = xmlscan::FindAttribute(attributes, "lmd");
            CFileBrowsed entry;
            entry.lmd = CSyncDate(date == nullptr ? std::string() : *date);
            files.emplace(file, entry);
            ++added;
        });
    std::string().swap(text);
    if (read == index_files::EIndexRead::kMalformed) {
        m_changed = true;
        return false;
    }
    if (m_mapBrowsed.empty()) {
        m_mapBrowsed.swap(loaded);
        m_unseen += added;
        return true;
    }
    for (const auto& device : loaded) {
        FileEntries& files = m_mapBrowsed[device.first];
        for (const auto& file : device.second) {
            if (files.emplace(file.first, file.second).second) {
                ++m_unseen;
            }
        }
    }
    return true;
}

bool CFileListBrowsed::AddOldFile(const std::string& mac, const boost::filesystem::path& path,
                                  const std::string& dateText, bool seen) {
    FileEntries& files = m_mapBrowsed[mac];
    if (files.find(path) == files.end()) {
        CFileBrowsed entry;
        entry.lmd = CSyncDate(dateText);
        entry.seen = seen;
        files.emplace(path, entry);
        if (seen) {
            m_changed = true;
        } else {
            ++m_unseen;
        }
    }
    return true;
}

bool CFileListBrowsed::IsAlreadyBrowsed(const std::string& mac, const boost::filesystem::path& path,
                                        CFileBrowsed browsed) {
    const auto device = m_mapBrowsed.find(mac);
    if (device != m_mapBrowsed.end()) {
        const auto file = device->second.find(path);
        if (file != device->second.end()) {
            if (!file->second.seen) {
                file->second.seen = true;
                --m_unseen;
            }
            if (file->second.lmd == browsed.lmd) {
                return true;
            }
            file->second.lmd = browsed.lmd;
            m_changed = true;
            return false;
        }
    }
    // A fraction of a second, when the device sent one, is kept: without it
    // the date would read back as another one, and the next listing would
    // flag the file as new.
    AddOldFile(mac, path, date_text::RegistryDateText(browsed.lmd), true);
    return false;
}

bool CFileListBrowsed::IsNew(const std::string& mac, const boost::filesystem::path& path,
                             CFileBrowsed /*browsed*/) const {
    const auto device = m_mapBrowsed.find(mac);
    return device == m_mapBrowsed.end() || device->second.find(path) == device->second.end();
}

bool CFileListBrowsed::Save() const {
    // The bytes the property-tree writer gives for Root, a Device per MAC
    // (empty when none of its files is written) and a File per seen file.
    std::string text(index_files::kIndexDeclaration);
    // Room for it all at once: a registry of a million files is tens of
    // megabytes, which growing by doubling would hold one and a half times.
    size_t room = text.size() + 16;
    for (const auto& device : m_mapBrowsed) {
        room += device.first.size() + 32;
        for (const auto& file : device.second) {
            room += file.second.seen ? file.first.native().size() + 48 : 0;
        }
    }
    text.reserve(room);
    bool anyDevice = false;
    for (const auto& device : m_mapBrowsed) {
        if (!index_files::IsStorableText(device.first)) {
            CVRLog::LogData("CFileListBrowsed: device MAC holds a NUL; its entries are not saved");
            continue;
        }
        text.append(anyDevice ? "<Device" : "<Root><Device");
        anyDevice = true;
        xmltext::AppendAttribute(text, "mac", device.first);
        bool anyFile = false;
        for (const auto& file : device.second) {
            if (!file.second.seen) {
                continue;
            }
            const std::string path = file.first.generic_string();
            if (!index_files::IsStorableText(path)) {
                CVRLog::LogData("CFileListBrowsed: a path of device " + device.first +
                                " holds a NUL; it is not saved");
                continue;
            }
            text.append(anyFile ? "<File" : "><File");
            anyFile = true;
            xmltext::AppendAttribute(text, "path", path);
            xmltext::AppendAttribute(text, "lmd", date_text::RegistryDateText(file.second.lmd));
            text.append("/>");
        }
        text.append(anyFile ? "</Device>" : "/>");
    }
    text.append(anyDevice ? "</Root>" : "<Root/>");
    return index_files::WriteIndexText(m_filePath, text);
}

std::wstring CFileListBrowsed::ComposePathByMAC(const std::string& mac) {
    // The storage manager's one containment rule for names made from device
    // text (not empty, ".", "..", no '/', no NUL), plus valid UTF-8: the wide
    // form of anything else is empty, and all such MACs would share ".dat".
    const std::wstring wide = utf8_to_utf16(mac);
    if (!fs_ops::IsSafeName(mac) || wide.empty()) {
        CVRLog::LogData("CFileListBrowsed: MAC \"" + (index_files::IsStorableText(mac) ? mac : "") +
                        "\" cannot name a registry file; its listing is not remembered");
        return std::wstring();
    }
    std::wstring name = wide + L".dat";
    ReplaceAll(name, L":", L"-");
    return name;
}
