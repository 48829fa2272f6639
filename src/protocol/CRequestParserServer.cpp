#include "protocol/CRequestParserServer.h"

#include <limits>
#include <string_view>

#include "foundation/TextHelpers.h"
#include "protocol/FileListBody.h"
#include "protocol/detail/XmlDepth.h"
#include "protocol/detail/XmlElementScanner.h"
#include "protocol/detail/XmlFields.h"
#include "store/SyncDefaults.h"

using xmlfields::ReadInt;
using xmlfields::ReadText;
using xmlfields::ReadU64;
using xmlfields::ReadWide;

namespace {

const std::wstring kUnknownFileNameWide(strUnknownFileName,
                                        strUnknownFileName + sizeof(strUnknownFileName) - 1);

// The attributes of the first TransferInfo and the first File of the first
// Root, which is all a transfer record is read from.
class CTransferVisitor : public xmlscan::IElementVisitor {
public:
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
    std::vector<xmlscan::Attribute> m_info;
    std::vector<xmlscan::Attribute> m_file;
};

// The record of a transfer body read without a document tree: one comes
// with every uploaded file, and building and dropping a tree for its two
// elements cost more than the rest of the message's handling together.
// False, with `transfer` untouched, when the body is nested too deeply,
// holds more nodes than a tree may, or is not well-formed; the tree reading
// then gives the refusal and its log line, as for any other body. The
// scanner accepts exactly what the tree reader accepts, and the fields
// follow the same rules.
bool ReadTransferWithoutTree(const std::vector<char>& body, CTransferMediaFileInfo& transfer) {
    // Both scans end the text at its first zero byte, as the tree reader does.
    const std::string_view text(body.data(), body.size());
    if (CheckXmlShape(text, xmlfields::kMaxXmlDepth, CXMLParser::kMaxTreeNodes) !=
        XmlShape::eWithin) {
        return false;
    }
    CTransferVisitor visitor;
    std::string error;
    if (!xmlscan::ScanXml(text, visitor, error)) {
        return false;
    }
    const auto number = [](const std::string* text, unsigned long long fallback) {
        return text == nullptr ? fallback : xmlfields::ParseU64(*text).value_or(fallback);
    };
    const std::string* hash = visitor.Info("hash");
    const std::string* path = visitor.File("relativepath");
    const std::string* date = visitor.File("lastmoddate");
    const std::string* type = visitor.File("filetype");
    transfer.info.packetSize =
        number(visitor.Info("packetsize"), std::numeric_limits<unsigned long long>::max());
    transfer.info.hash = hash == nullptr ? std::string(strInvalidHash) : *hash;
    transfer.file.SetFilePath(path == nullptr ? kUnknownFileNameWide : utf8_to_utf16(*path));
    (void)transfer.file.lastModDate.SetDate(date == nullptr ? std::string(strUnknownDate) : *date);
    transfer.file.fileType = type == nullptr ? 1 : xmlfields::ParseInt(*type).value_or(1);
    transfer.file.lastReceivedByte = number(visitor.File("lastreceivedbyte"), 0);
    return true;
}

}  // namespace

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CSyncDate& date) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    (void)date.SetDate(ReadText(FindRecord("SyncDate"), "date", strUnknownDate));
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CSyncDevice& device,
                                           AuthRequestInfo& auth) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("Device");
    device.name = ReadWide(element, "name", wstrUnknownDevice);
    if (device.name.size() > kMaxDeviceNameLength) {
        device.name.resize(kMaxDeviceNameLength);
    }
    device.mac = ReadText(element, "mac", strUnknownMac);
    const int width = ReadInt(element, "displwidth", 300);
    const int height = ReadInt(element, "displheight", 500);
    device.SetDeviceDisplay(width, height);
    device.type = static_cast<DeviceType>(ReadInt(element, "type", 1));
    device.os = static_cast<DeviceOS>(ReadInt(element, "os", 1));
    device.priority = static_cast<SyncPriority>(ReadInt(element, "priority", 1));
    auth.pin = ReadText(FindRecord("AuthData"), "pin", kNoPinSentinel);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CMediaFileList& files) {
    // Read element by element: a list body can hold hundreds of thousands
    // of entries, far too many for a document tree.
    CMediaFileList read;
    m_error = ReadFileListBody(std::string_view(body.data(), body.size()), read) !=
              FileListReadStatus::eOk;
    if (m_error) {
        return;
    }
    if (files.empty()) {
        files.swap(read);
    } else {
        files.insert(read.begin(), read.end());  // keys already held stay
    }
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body,
                                           CTransferMediaFileInfo& transfer) {
    if (ReadTransferWithoutTree(body, transfer)) {
        m_error = false;
        return;
    }
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* info = FindRecord("TransferInfo");
    transfer.info.packetSize =
        ReadU64(info, "packetsize", std::numeric_limits<unsigned long long>::max());
    transfer.info.hash = ReadText(info, "hash", strInvalidHash);
    const auto* file = FindRecord("File");
    transfer.file.SetFilePath(ReadWide(file, "relativepath", kUnknownFileNameWide));
    (void)transfer.file.lastModDate.SetDate(ReadText(file, "lastmoddate", strUnknownDate));
    transfer.file.fileType = ReadInt(file, "filetype", 1);
    transfer.file.lastReceivedByte = ReadU64(file, "lastreceivedbyte", 0);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body,
                                           CRequestMediaFileList& request) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("FileListInfo");
    request.mac = ReadText(element, "mac", std::string());
    request.fileTypes = ReadInt(element, "filetypes", -1);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CMediaFileExt& file,
                                           int& scale) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("FileExt");
    file.ownerMac = ReadText(element, "ownermac", std::string());
    file.file.SetFilePath(ReadWide(element, "relativepath", std::wstring()));
    file.file.fileType = ReadInt(element, "filetype", 1);
    (void)file.file.lastModDate.SetDate(ReadText(element, "lastmoddate", strUnknownDate));
    file.file.lastReceivedByte = ReadU64(element, "lastreceivedbyte", 0);
    scale = ReadInt(FindRecord("FileScaleType"), "type", 2);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body,
                                           CBalancedFileInfo& file) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("BalancedFile");
    file.relPath = ReadWide(element, "relp", std::wstring());
    file.startOffset = ReadU64(element, "lrb", 0);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body,
                                           CPendingIntentResponse& response,
                                           StandardResponse& code) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    response.lastReceivedByte = ReadU64(FindRecord("PendingIntentResp"), "lrb", 0);
    code.code = ReadInt(FindRecord("StandardResponse"), "code", 0);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CRequestSaves& save) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("Save");
    save.name = ReadText(element, "name", std::string());
    save.value = ReadText(element, "value", std::string());
}
