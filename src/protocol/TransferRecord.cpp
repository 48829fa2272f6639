/*
 * Fills a CTransferMediaFileInfo from a body's transfer record in one of two ways that must give
 * equal results: a scan without a tree, or the nodes a tree reader has already found.
 * ReadWithoutTree checks the body's depth and node count, then streams elements through
 * CTransferVisitor. The visitor keeps only the attribute lists of the first TransferInfo and the
 * first File directly under the first Root, and the fields are then set from those lists.
 * ReadFromTree sets the same fields, in the same order and with the same defaults, through the
 * xmlfields readers. A change to either path needs the same change in the other.
 */
#include "protocol/TransferRecord.h"

#include <limits>
#include <string>
#include <vector>

#include "foundation/TextHelpers.h"
#include "foundation/XmlElementScanner.h"
#include "protocol/CXMLParser.h"
#include "protocol/detail/XmlDepth.h"
#include "protocol/detail/XmlFields.h"
#include "store/SyncDefaults.h"

namespace transfer_record {
namespace {

// The largest unsigned value, given to packetSize on both paths when the attribute is missing or
// does not parse.
constexpr unsigned long long kNoPacketSize = std::numeric_limits<unsigned long long>::max();

// Built once from the character array; the -1 leaves out its terminating zero, and each byte is
// widened to one wide character without UTF-8 decoding.
const std::wstring kUnknownFileNameWide(strUnknownFileName,
                                        strUnknownFileName + sizeof(strUnknownFileName) - 1);

// The attributes of the first TransferInfo and the first File of the first
// Root, which is all a transfer record is read from.
class CTransferVisitor : public xmlscan::IElementVisitor {
public:
    // Depth 1 is where Root is matched; depth-2 elements count only while inside it. TransferInfo
    // is tried first, and File's Enter is asked only when that fails.
    bool OnElementStart(int depth, std::string_view name,
                        const std::vector<xmlscan::Attribute>& attributes) override {
        if (depth == 1) {
            m_root.Enter(name);
        } else if (depth == 2 && m_root.Inside()) {
            if (m_infoElement.Enter(name)) {
                m_info = attributes;
            } else if (m_fileElement.Enter(name)) {
                m_file = attributes;
            }
        }
        return true;
    }
    // Only the end of a depth-1 element matters, so m_root can tell that its Root has closed.
    void OnElementEnd(int depth) override {
        if (depth == 1) {
            m_root.Leave();
        }
    }

    // The attribute of the record, or nullptr when the record or the
    // attribute is missing (a missing record has no attributes).
    const std::string* Info(std::string_view name) const {
        return xmlscan::FindAttribute(m_info, name);
    }
    const std::string* File(std::string_view name) const {
        return xmlscan::FindAttribute(m_file, name);
    }

private:
    xmlscan::CFirstElement m_root{"Root"};
    xmlscan::CFirstElement m_infoElement{"TransferInfo"};
    xmlscan::CFirstElement m_fileElement{"File"};
    // These stay empty when the element never appeared, so every lookup returns nullptr and every
    // field of that element takes its default.
    std::vector<xmlscan::Attribute> m_info;
    std::vector<xmlscan::Attribute> m_file;
};

}  // namespace

// The shape check comes first so that this path refuses the same deep or oversized bodies that the
// tree reader refuses.
bool ReadWithoutTree(std::string_view text, CTransferMediaFileInfo& transfer) {
    // Both scans end the text at its first zero byte, as the tree reader does.
    if (CheckXmlShape(text, xmlfields::kMaxXmlDepth, CXMLParser::kMaxTreeNodes) !=
        XmlShape::eWithin) {
        return false;
    }
    CTransferVisitor visitor;
    std::string error;
    // No field has been written yet, so a false return leaves `transfer` untouched.
    if (!xmlscan::ScanXml(text, visitor, error)) {
        return false;
    }
    // A missing attribute and text that ParseU64 rejects both give the fallback, as in
    // xmlfields::ReadU64; "12x" or "-1" for packetsize gives kNoPacketSize.
    const auto number = [](const std::string* text, unsigned long long fallback) {
        return text == nullptr ? fallback : xmlfields::ParseU64(*text).value_or(fallback);
    };
    const std::string* hash = visitor.Info("hash");
    const std::string* path = visitor.File("relativepath");
    const std::string* date = visitor.File("lastmoddate");
    const std::string* type = visitor.File("filetype");
    transfer.info.packetSize = number(visitor.Info("packetsize"), kNoPacketSize);
    transfer.info.hash = hash == nullptr ? std::string(strInvalidHash) : *hash;
    transfer.file.SetFilePath(path == nullptr ? kUnknownFileNameWide : utf8_to_utf16(*path));
    (void)transfer.file.lastModDate.SetDate(date == nullptr ? std::string(strUnknownDate) : *date);
    // Both a missing filetype and text such as "abc" give 1, as ReadInt does on the tree path.
    transfer.file.fileType = type == nullptr ? 1 : xmlfields::ParseInt(*type).value_or(1);
    transfer.file.lastReceivedByte = number(visitor.File("lastreceivedbyte"), 0);
    return true;
}

// A nullptr info or file gives each of its fields the default, because FindAttribute returns
// nullptr for a null element.
void ReadFromTree(const boost::property_tree::ptree* info,
                  const boost::property_tree::ptree* file, CTransferMediaFileInfo& transfer) {
    transfer.info.packetSize = xmlfields::ReadU64(info, "packetsize", kNoPacketSize);
    transfer.info.hash = xmlfields::ReadText(info, "hash", strInvalidHash);
    transfer.file.SetFilePath(xmlfields::ReadWide(file, "relativepath", kUnknownFileNameWide));
    (void)transfer.file.lastModDate.SetDate(
        xmlfields::ReadText(file, "lastmoddate", strUnknownDate));
    transfer.file.fileType = xmlfields::ReadInt(file, "filetype", 1);
    transfer.file.lastReceivedByte = xmlfields::ReadU64(file, "lastreceivedbyte", 0);
}

}  // namespace transfer_record
