/*
 * Each constructor turns one received body into the caller's records. Most parse the body into a
 * document tree with ParseXML, return at once when m_error is set, then read attributes of named
 * elements through FindRecord and the xmlfields readers, each with a default. The file-list
 * constructor never builds a tree and reads element by element, and the transfer constructor tries
 * a tree-less reader before falling back to the tree. Outputs are written only after a successful
 * parse, so a body that fails leaves them as the caller had them.
 */
#include "protocol/CRequestParserServer.h"

#include <string_view>

#include "protocol/FileListBody.h"
#include "protocol/TransferRecord.h"
#include "protocol/detail/XmlFields.h"
#include "store/SyncDefaults.h"

using xmlfields::ReadInt;
using xmlfields::ReadText;
using xmlfields::ReadU64;
using xmlfields::ReadWide;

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
    // Cut after reading, counted in wide characters: a 2000-character name keeps its first 1023.
    if (device.name.size() > kMaxDeviceNameLength) {
        device.name.resize(kMaxDeviceNameLength);
    }
    device.mac = ReadText(element, "mac", strUnknownMac);
    // 300 by 500 is the display size used when either attribute is missing or unreadable.
    const int width = ReadInt(element, "displwidth", 300);
    const int height = ReadInt(element, "displheight", 500);
    device.SetDeviceDisplay(width, height);
    // Type, os and priority each read as 1 when missing; the integer is cast to its enum as read.
    device.type = static_cast<DeviceType>(ReadInt(element, "type", 1));
    device.os = static_cast<DeviceOS>(ReadInt(element, "os", 1));
    device.priority = static_cast<SyncPriority>(ReadInt(element, "priority", 1));
    // A request without a pin gets kNoPinSentinel, which no four-digit PIN can equal, so it never
    // matches a real PIN.
    auth.pin = ReadText(FindRecord("AuthData"), "pin", kNoPinSentinel);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CMediaFileList& files) {
    // Read element by element: a list body can hold hundreds of thousands
    // of entries, far too many for a document tree.
    CMediaFileList read;
    // Read into a local list so that a failing body leaves `files` untouched.
    m_error = ReadFileListBody(std::string_view(body.data(), body.size()), read) !=
              FileListReadStatus::eOk;
    if (m_error) {
        return;
    }
    // Swapping into an empty list avoids copying every entry; otherwise insert keeps keys already
    // held, so if the caller holds A and the body has A and B, only B is added.
    if (files.empty()) {
        files.swap(read);
    } else {
        files.insert(read.begin(), read.end());  // keys already held stay
    }
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body,
                                           CTransferMediaFileInfo& transfer) {
    // On success of the tree-less read, ParseXML never ran, so m_error is set to false here.
    if (transfer_record::ReadWithoutTree(std::string_view(body.data(), body.size()), transfer)) {
        m_error = false;
        return;
    }
    ParseXML(body);
    if (m_error) {
        return;
    }
    // Reached only when the tree-less reader refused the body.
    transfer_record::ReadFromTree(FindRecord("TransferInfo"), FindRecord("File"), transfer);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body,
                                           CRequestMediaFileList& request) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("FileListInfo");
    request.mac = ReadText(element, "mac", std::string());
    // -1 when FileListInfo has no filetypes attribute.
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
    // The scale comes from a separate FileScaleType element, and is 2 when it is missing.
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
    // lrb carries the start offset; 0 when missing, so reading starts at the beginning.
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
    // The code is 0 when StandardResponse is absent.
    code.code = ReadInt(FindRecord("StandardResponse"), "code", 0);
}

CRequestParserServer::CRequestParserServer(const std::vector<char>& body, CRequestSaves& save) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    // Name and value read as empty strings when Save or its attributes are missing.
    const auto* element = FindRecord("Save");
    save.name = ReadText(element, "name", std::string());
    save.value = ReadText(element, "value", std::string());
}
