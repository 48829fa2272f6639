/*
 * Builds the server's reply bodies. Each CreateNodeData overload writes one record type as an
 * element under the root node: single records use FirstChildOrAdd, so a second call fills the same
 * element again, while lists use AppendChild, adding one element per call and one child per entry.
 * PrepareResponseBuffer builds bodies that carry only a StandardResponse and its payload, caching
 * the XML and its log text per code, so each code is built once per creator and later calls only
 * log and frame. Every date is written through DateText.
 */
#include "protocol/CResponseCreatorServer.h"

#include "protocol/detail/XmlFields.h"
#include "store/CSyncDate.h"

using xmlfields::AppendChild;
using xmlfields::FirstChildOrAdd;
using xmlfields::WriteBool;
using xmlfields::WriteInt;
using xmlfields::WriteText;
using xmlfields::WriteU64;
using xmlfields::WriteWide;

namespace {

std::string DateText(const CSyncDate& date) {
    // Every date in the overloads below goes through this one call, so all replies share the
    // GeneralMask format.
    return date.ToStr(CSyncDate::GeneralMask, false);
}

}  // namespace

CResponseCreatorServer::CResponseCreatorServer(std::string logName)
    : CXMLCreator(std::move(logName)) {}

std::vector<char> CResponseCreatorServer::PrepareResponseBuffer(
    const StandardResponseOnly& payload, StandardResponse code, int requestId, int command) {
    // The cache is keyed by the code alone: whatever payload the first call for a code carried is
    // what every later call with that code sends.
    auto found = m_codeOnlyReplies.find(code.code);
    if (found == m_codeOnlyReplies.end()) {
        CodeOnlyReply reply;
        // BuildBody runs the lambda to fill the tree and writes the body into reply.xml; when it
        // reports false nothing is cached, so the next call with that code builds again.
        if (!BuildBody(
                [&] {
                    CreateNodeData(code);
                    CreateNodeData(payload);
                },
                reply.xml)) {
            return {};
        }
        // The log text is made once and kept beside the XML, so a cached reply is never
        // reformatted for logging.
        reply.loggedBody = LoggedBody(reply.xml);
        found = m_codeOnlyReplies.emplace(code.code, std::move(reply)).first;
    }
    LogResponseText(found->second.loggedBody);
    // Framing happens on every call because the command and request id differ each time while the
    // body is shared.
    return Frame(found->second.xml, command, requestId);
}

void CResponseCreatorServer::CreateNodeData(const DiscoveryResponse& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "DiscoveryResponse");
    WriteText(element, "serverid", record.serverId);
    WriteWide(element, "servername", record.serverName);
}

// The record has no fields to write: the empty element is the whole answer.
void CResponseCreatorServer::CreateNodeData(const AuthorizationResponse& /*record*/) {
    FirstChildOrAdd(GetRootNode(), "AuthorizationResponse");
}

void CResponseCreatorServer::CreateNodeData(const CMediaFileList& list) {
    auto& element = AppendChild(GetRootNode(), "FileList");
    // Each entry's key is written as absolutepath and its record supplies the other attributes.
    for (const auto& entry : list) {
        auto& file = AppendChild(element, "File");
        WriteWide(file, "relativepath", entry.second.rawPath);
        WriteWide(file, "absolutepath", entry.first);
        WriteInt(file, "filetype", entry.second.fileType);
        WriteU64(file, "lastreceivedbyte", entry.second.lastReceivedByte);
    }
}

void CResponseCreatorServer::CreateNodeData(const CBalancedFileList& list) {
    auto& element = AppendChild(GetRootNode(), "BalancedFileList");
    for (const CBalancedFile& entry : list) {
        auto& file = AppendChild(element, "File");
        WriteWide(file, "relp", entry.file.rawPath);
        WriteText(file, "hash", entry.hash);
        WriteU64(file, "size", entry.fileSize);
        // The last-modified date goes out as text in the shared format.
        WriteText(file, "lmd", DateText(entry.file.lastModDate));
        WriteU64(file, "lrb", entry.file.lastReceivedByte);
    }
}

void CResponseCreatorServer::CreateNodeData(const std::vector<CDeviceShortInfo>& devices) {
    auto& element = AppendChild(GetRootNode(), "DeviceList");
    for (const CDeviceShortInfo& entry : devices) {
        auto& device = AppendChild(element, "Device");
        WriteWide(device, "name", entry.name);
        WriteText(device, "mac", entry.mac);
        // Type and os are written as plain integers.
        WriteInt(device, "type", entry.type);
        WriteInt(device, "os", entry.os);
    }
}

void CResponseCreatorServer::CreateNodeData(const CMediaFileListExt& list) {
    auto& element = AppendChild(GetRootNode(), "FileListExt");
    // A multimap keeps equal keys in insertion order, so walking it backwards
    // gives newest first and, within one second, the last added first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const CMediaFileExt& entry = it->second;
        auto& file = AppendChild(element, "FileExt");
        WriteWide(file, "relativepath", entry.file.rawPath);
        WriteText(file, "lastmoddate", DateText(entry.file.lastModDate));
        WriteInt(file, "filetype", entry.file.fileType);
        WriteText(file, "ownermac", entry.ownerMac);
        WriteU64(file, "filesize", entry.fileSize);
        WriteText(file, "hash", entry.hash);
        // isNew marks the entry as new for the device.
        WriteBool(file, "new", entry.isNew);
    }
}

void CResponseCreatorServer::CreateNodeData(const CTransferInfo& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "TransferInfo");
    // Single element: a second TransferInfo record in one body overwrites these attributes.
    WriteU64(element, "packetsize", record.packetSize);
    WriteText(element, "hash", record.hash);
}

void CResponseCreatorServer::CreateNodeData(const CTransferInfoExt& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "TransferInfoExt");
    WriteU64(element, "packetsize", record.info.packetSize);
    WriteText(element, "hash", record.info.hash);
    // Same attributes as TransferInfo under its own element, plus the wide file name.
    WriteWide(element, "name", record.fileName);
}

void CResponseCreatorServer::CreateNodeData(const CRequestSaves& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "Save");
    WriteText(element, "name", record.name);
    WriteText(element, "value", record.value);
}

void CResponseCreatorServer::CreateNodeData(const CNewFilesInfo& record) {
    // The count is written as an unsigned 64-bit value.
    WriteU64(FirstChildOrAdd(GetRootNode(), "NewFilesInfo"), "quantity", record.quantity);
}

void CResponseCreatorServer::CreateNodeData(const EndFileReceiveResponse& record) {
    // The path is a wide string, written through the same wide writer as every other path.
    WriteWide(FirstChildOrAdd(GetRootNode(), "EndFileReceive"), "path", record.path);
}
