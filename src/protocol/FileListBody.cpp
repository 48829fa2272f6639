/*
 * Reads a file-list body with xmlscan::ScanXml and a visitor that adds a CMediaFile as each File
 * element is met, so no document tree is built. ReadFileListBody cuts the body at its first zero
 * byte, refuses it when nested past the depth bound, then scans. CFileListVisitor uses the element
 * depth and two CFirstElement trackers to decide when a File belongs to the list, and stops the
 * scan by returning false once the entry bound is reached. Any failed scan empties the list; the
 * visitor's flag tells a bound overrun apart from malformed XML.
 */
#include "protocol/FileListBody.h"

#include <string>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlElementScanner.h"
#include "protocol/detail/XmlDepth.h"
#include "protocol/detail/XmlFields.h"
#include "store/SyncDefaults.h"

namespace {

using xmlscan::FindAttribute;

// sizeof minus one drops the literal's terminating zero; each char is widened on its own, with no
// UTF-8 decoding.
const std::wstring kUnknownFileNameWide(strUnknownFileName,
                                        strUnknownFileName + sizeof(strUnknownFileName) - 1);

// Follows the path Root / FileList / File of the first Root and its first
// FileList; every other element is only scanned.
class CFileListVisitor : public xmlscan::IElementVisitor {
public:
    CFileListVisitor(CMediaFileList& files, size_t maxEntries)
        : m_files(files), m_maxEntries(maxEntries) {}

    // A File is taken only at depth 3 and only while m_list reports being inside; m_list is only
    // entered while m_root is inside. A File at any other depth is scanned but never added.
    bool OnElementStart(int depth, std::string_view name,
                        const std::vector<xmlscan::Attribute>& attributes) override {
        if (depth == 1) {
            m_root.Enter(name);
        } else if (depth == 2 && m_root.Inside()) {
            m_list.Enter(name);
        } else if (depth == 3 && m_list.Inside() && name == "File") {
            return AddEntry(attributes);
        }
        return true;
    }

    // Leave runs at every depth-1 and depth-2 end, whatever the element's name.
    void OnElementEnd(int depth) override {
        if (depth == 1) {
            m_root.Leave();
        } else if (depth == 2) {
            m_list.Leave();
        }
    }

    bool TooMany() const { return m_tooMany; }

private:
    // The repeated-key check comes before the bound, so repeats never count against it: with
    // maxEntries 2 and keys a, a, b, all three are accepted as two entries. A File without
    // absolutepath uses the unknown-name key, so only the first such File is kept.
    bool AddEntry(const std::vector<xmlscan::Attribute>& attributes) {
        const std::string* key = FindAttribute(attributes, "absolutepath");
        const std::wstring wideKey = key == nullptr ? kUnknownFileNameWide : utf8_to_utf16(*key);
        if (m_files.count(wideKey) != 0) {
            return true;  // the first entry of a key stays
        }
        if (m_files.size() >= m_maxEntries) {
            m_tooMany = true;
            return false;
        }
        const std::string* raw = FindAttribute(attributes, "relativepath");
        const std::string* date = FindAttribute(attributes, "lastmoddate");
        const std::string* type = FindAttribute(attributes, "filetype");
        const std::string* offset = FindAttribute(attributes, "lastreceivedbyte");
        m_files.emplace(
            wideKey,
            CMediaFile(raw == nullptr ? kUnknownFileNameWide : utf8_to_utf16(*raw),
                       date == nullptr ? std::string(strUnknownDate) : *date,
                       type == nullptr ? 1 : xmlfields::ParseInt(*type).value_or(1),
                       offset == nullptr ? 0 : xmlfields::ParseU64(*offset).value_or(0)));
        return true;
    }

    CMediaFileList& m_files;
    const size_t m_maxEntries;
    xmlscan::CFirstElement m_root{"Root"};
    xmlscan::CFirstElement m_list{"FileList"};
    bool m_tooMany = false;
};

}  // namespace

FileListReadStatus ReadFileListBody(std::string_view body, CMediaFileList& files,
                                    size_t maxEntries) {
    files.clear();
    const size_t zero = body.find('\0');
    if (zero != std::string_view::npos) {
        body = body.substr(0, zero);
    }
    if (!xmlfields::NestingWithin(body, xmlfields::kMaxXmlDepth)) {
        CVRLog::LogData("Incoming XML is incorrect! elements nested deeper than " +
                        std::to_string(xmlfields::kMaxXmlDepth) + " levels");
        return FileListReadStatus::eRefused;
    }
    CFileListVisitor visitor(files, maxEntries);
    std::string error;
    if (xmlscan::ScanXml(body, visitor, error)) {
        return FileListReadStatus::eOk;
    }
    // A scan stopped by the bound fails just as malformed XML does; the entries added before the
    // stop are dropped here.
    files.clear();
    if (visitor.TooMany()) {
        CVRLog::LogData("File list refused: more than " + std::to_string(maxEntries) +
                        " entries");
        return FileListReadStatus::eTooManyEntries;
    }
    CVRLog::LogData("Incoming XML is incorrect! " + error);
    return FileListReadStatus::eRefused;
}
