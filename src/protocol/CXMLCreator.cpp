/*
 * Builds the body of a protocol message as a property tree under one Root element, writes it as
 * text and frames it with the header. Each CreateNodeData overload places one record below the
 * node that GetRootNode returns. BuildBody clears the tree, runs a caller's fill made of such
 * calls, serializes it with PTreeToVector, and logs and discards any failure. Frame and
 * FrameInPlace then put a header carrying the body's length in front, refusing bodies past the
 * signed 32-bit maximum, and the log helpers write request and response bodies through BodyForLog.
 */
#include "protocol/CXMLCreator.h"

#include <cstring>
#include <exception>
#include <limits>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/CVRLog.h"
#include "foundation/XmlText.h"
#include "protocol/FrameHeader.h"
#include "protocol/LogMasking.h"
#include "protocol/detail/VRCommandNames.h"
#include "protocol/detail/VRTextErrors.h"
#include "protocol/detail/XmlFields.h"

using xmlfields::AppendChild;
using xmlfields::FirstChildOrAdd;

CXMLCreator::CXMLCreator(std::string logName) : m_logName(std::move(logName)) {}

// Every overload goes through here, so all records of a message hang below the same node of
// m_tree.
boost::property_tree::ptree& CXMLCreator::GetRootNode() {
    return FirstChildOrAdd(m_tree, "Root");
}

void CXMLCreator::CreateNodeData(const HandShakeRequest& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "HandShakeRequest");
    xmlfields::WriteText(element, "marker", record.marker);
    xmlfields::WriteInt(element, "syncthread", record.syncThread);
}

void CXMLCreator::CreateNodeData(const HandShakeResponse& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "HandShakeResponse");
    xmlfields::WriteInt(element, "versionmajor", record.versionMajor);
    xmlfields::WriteInt(element, "versionminor", record.versionMinor);
    xmlfields::WriteText(element, "serverid", record.serverId);
}

// An empty text is replaced by the error table's message for the code, so every StandardResponse
// carries a text.
void CXMLCreator::CreateNodeData(const StandardResponse& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "StandardResponse");
    xmlfields::WriteInt(element, "code", record.code);
    xmlfields::WriteText(element, "text", record.text.empty()
                                              ? VRTextErrors::Instance().GetErrorMsg(record.code)
                                              : record.text);
}

// Writes nothing: the body of a code-only reply is Root with StandardResponse alone.
void CXMLCreator::CreateNodeData(const StandardResponseOnly& /*record*/) {}

void CXMLCreator::CreateNodeData(const CDataServerPreferences& record) {
    auto& element = AppendChild(GetRootNode(), "Preferences");
    xmlfields::WriteWide(element, "name", record.name);
    xmlfields::WriteWide(element, "storage", record.storage);
    xmlfields::WriteInt(element, "status", record.status);
    xmlfields::WriteText(element, "lang", record.lang);
}

void CXMLCreator::CreateNodeData(const CDataServiceOptions& record) {
    auto& element = AppendChild(GetRootNode(), "Options");
    xmlfields::WriteInt(element, "enable", record.enable);
}

void CXMLCreator::CreateNodeData(const CPendingFileIntentRequest& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "PendingFileIntent");
    xmlfields::WriteWide(element, "name", record.name);
    xmlfields::WriteU64(element, "size", record.size);
}

void CXMLCreator::CreateNodeData(const CPendingTaskIntentRequest& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "PendingTaskIntent");
    xmlfields::WriteInt(element, "count", record.count);
    xmlfields::WriteU64(element, "size", record.size);
    xmlfields::WriteBool(element, "hasFolder", record.hasFolder);
}

void CXMLCreator::CreateNodeData(const CStateInfo& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "StateInfo");
    xmlfields::WriteInt(element, "state", record.state);
}

void CXMLCreator::CreateNodeData(const CNewFromDeviceInfo& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "NewFromDeviceInfo");
    xmlfields::WriteInt(element, "number", record.number);
    xmlfields::WriteWide(element, "name", record.name);
    xmlfields::WriteWide(element, "path", record.path);
}

// One Param child per parameter, in the order the record holds them.
void CXMLCreator::CreateNodeData(const CStringMsgInfo& record) {
    auto& element = AppendChild(GetRootNode(), "MsgInfo");
    xmlfields::WriteWide(element, "id", record.id);
    for (const std::wstring& parameter : record.parameters) {
        xmlfields::WriteWide(AppendChild(element, "Param"), "value", parameter);
    }
}

void CXMLCreator::CreateNodeData(const CPendingFailedFinish& record) {
    auto& element = FirstChildOrAdd(GetRootNode(), "PendingFailedFinish");
    xmlfields::WriteWide(element, "deviceName", record.deviceName);
    xmlfields::WriteInt(element, "filesCnt", record.filesCnt);
    xmlfields::WriteInt(element, "errFilesCnt", record.errFilesCnt);
    // One Error child per code, in order.
    for (int code : record.errorCodes) {
        xmlfields::WriteInt(AppendChild(element, "Error"), "errorCode", code);
    }
}

// Replaces the whole of out with the serialized text of m_tree.
void CXMLCreator::PTreeToVector(std::vector<char>& out) const {
    // Boost's writer with indent count 0 emits the declaration line and
    // then every element without indentation or line breaks; that exact
    // text is what the companion applications read.
    std::ostringstream stream;
    boost::property_tree::write_xml(
        stream, m_tree, boost::property_tree::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    // A value may hold what XML cannot carry (a stored name with a control
    // character); the reply must stay readable for every device all the
    // same.
    const std::string text = MakeXml10Carriable(stream.str());
    out.assign(text.begin(), text.end());
}

// The tree is cleared first, so a body holds only what fill writes. A fill or a write that throws
// leaves xml as it was and returns false after one log line. ptree_error is caught before
// std::exception because it derives from it.
bool CXMLCreator::BuildBody(const std::function<void()>& fill, std::vector<char>& xml) {
    m_tree.clear();
    try {
        fill();
        PTreeToVector(xml);
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        CVRLog::LogData(m_logName + " Can't translate property_tree to XML! Error" + e.what());
    } catch (const std::exception& e) {
        CVRLog::LogData(m_logName + " Some error during XML creation: " + e.what());
    }
    // Nothing of a failed build may leak into the next message.
    m_tree.clear();
    return false;
}

// Writes two log lines: the command's name, then the body as BodyForLog renders it, or the word
// empty when that gives nothing.
void CXMLCreator::LogRequest(int command, const std::vector<char>& xml) const {
    CVRLog::LogData(m_logName + " Request Command: " +
                    VRCommandNames::Instance().GetCommandName(command));
    const std::string body = BodyForLog(std::string_view(xml.data(), xml.size()));
    if (body.empty()) {
        CVRLog::LogData(m_logName + " Request Body: empty");
    } else {
        CVRLog::LogData(m_logName + " Request Body: " + body);
    }
}

void CXMLCreator::LogResponse(const std::vector<char>& xml) const {
    LogResponse(std::string_view(xml.data(), xml.size()));
}

void CXMLCreator::LogResponse(std::string_view xml) const {
    LogResponseText(LoggedBody(xml));
}

// For replies sent in pieces: only the start of the body is held, and it is passed to BodyForLog
// along with the full body size.
void CXMLCreator::LogResponse(std::string_view start, size_t bodySize) const {
    LogResponseText(BodyForLog(start, bodySize));
}

std::string CXMLCreator::LoggedBody(std::string_view xml) {
    return BodyForLog(xml);
}

void CXMLCreator::LogResponseText(const std::string& loggedBody) const {
    CVRLog::LogData(m_logName + " Response: " + loggedBody);
}

// Example: a 300-byte body gives a message of kFrameHeaderSize + 300 bytes, with the body copied
// after a zeroed header. A body over the signed 32-bit maximum gives an empty vector and one log
// line.
std::vector<char> CXMLCreator::Frame(const std::vector<char>& xml, int command,
                                     int requestId) const {
    if (xml.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        CVRLog::LogData(m_logName + " Message body of " + std::to_string(xml.size()) +
                        " bytes does not fit the frame header; not sent");
        return {};
    }
    // FrameInPlace cannot fail here, because the size was checked above and the message holds at
    // least the header.
    std::vector<char> message(kFrameHeaderSize + xml.size(), 0);
    if (!xml.empty()) {
        std::memcpy(message.data() + kFrameHeaderSize, xml.data(), xml.size());
    }
    (void)FrameInPlace(message, command, requestId);
    return message;
}

// message must already hold room for the header followed by the body, and the length written is
// everything after the header. On failure the message is emptied, so a caller that sends it sends
// nothing.
bool CXMLCreator::FrameInPlace(std::vector<char>& message, int command, int requestId) const {
    if (message.size() < kFrameHeaderSize) {
        CVRLog::LogData(m_logName + " Message body of 0 bytes does not fit the frame header; not sent");
        message.clear();
        return false;
    }
    if (!WriteFrameHeader(message.size() - kFrameHeaderSize, command, requestId, message.data())) {
        message.clear();
        return false;
    }
    return true;
}

bool CXMLCreator::WriteFrameHeader(size_t bodyBytes, int command, int requestId,
                                   char* header) const {
    // The length travels as a signed 32-bit value, so larger bodies are refused before the cast
    // below.
    if (bodyBytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        CVRLog::LogData(m_logName + " Message body of " + std::to_string(bodyBytes) +
                        " bytes does not fit the frame header; not sent");
        return false;
    }
    // The filler word is never read by a peer. The global generator is not
    // reseeded per message: other users of rand() in the process would see
    // the same sequence again for every message built within one second.
    WriteHeader(header, static_cast<int>(bodyBytes), std::rand(), command, requestId);
    return true;
}
