#pragma once
// Builds outgoing message bodies from records, and frames requests that the
// server itself starts (pings, pending-push offers). The body is the
// declaration line `<?xml version="1.0" encoding="utf-8"?>`, one '\n', then
// Root and its record elements with no white space between them.
//
// One thread at a time: each connection's creator is used only by the
// thread that runs its command handler; other threads make their own.

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "protocol/BaseRecords.h"
#include "protocol/CVRXMLWorker.h"
#include "store/CDataServiceOptions.h"

class CXMLCreator : public CVRXMLWorker {
public:
    // `logName` starts every log line of this creator (usually the
    // connection's name).
    explicit CXMLCreator(std::string logName);

    const std::string& GetLogName() const { return m_logName; }

    // The tree's Root element, created empty when missing.
    boost::property_tree::ptree& GetRootNode();

    // Add the record's element under Root. Records with a fixed place
    // (handshake, standard response, notifications, pending offers) reuse
    // an existing element of their name, so writing one twice overwrites;
    // Preferences, Options and MsgInfo always append a new element. A wide
    // text that UTF-8 cannot carry throws utf8::invalid_code_point.
    void CreateNodeData(const HandShakeRequest& record);
    void CreateNodeData(const HandShakeResponse& record);
    void CreateNodeData(const StandardResponse& record);
    void CreateNodeData(const StandardResponseOnly& record);
    void CreateNodeData(const CDataServerPreferences& record);
    // `enable` as its decimal value; the port is not written.
    void CreateNodeData(const CDataServiceOptions& record);
    void CreateNodeData(const CPendingFileIntentRequest& record);
    void CreateNodeData(const CPendingTaskIntentRequest& record);
    void CreateNodeData(const CStateInfo& record);
    void CreateNodeData(const CNewFromDeviceInfo& record);
    void CreateNodeData(const CStringMsgInfo& record);
    void CreateNodeData(const CPendingFailedFinish& record);

    // Replaces `out` with the XML text of the whole tree. A tree without
    // Root gives the declaration line alone.
    void PTreeToVector(std::vector<char>& out) const;

    // One framed request: the 16-byte header (body length, filler, command,
    // requestId) and the payload's body. Logs the command's name and the
    // body. Returns an empty vector, after one log line, when the body could
    // not be built (a wide text UTF-8 cannot carry, a tree error).
    template <typename T>
    std::vector<char> PrepareRequestBuffer(const T& payload, int command, int requestId) {
        std::vector<char> xml;
        if (!BuildBody([&] { CreateNodeData(payload); }, xml)) {
            return {};
        }
        LogRequest(command, xml);
        return Frame(xml, command, requestId);
    }

protected:
    // Clears the tree, runs `fill`, then serialises into `xml`. Catches and
    // logs every std::exception of those steps; returns false after one.
    bool BuildBody(const std::function<void()>& fill, std::vector<char>& xml);

    // The log lines of a request and of a response, PIN masked and cut.
    void LogRequest(int command, const std::vector<char>& xml) const;
    void LogResponse(const std::vector<char>& xml) const;
    void LogResponse(std::string_view xml) const;
    // The line of a body of `bodySize` bytes of which `start` holds the
    // first ones (see BodyForLog).
    void LogResponse(std::string_view start, size_t bodySize) const;
    // LogResponse in two halves: the body as the log shows it, and the line.
    static std::string LoggedBody(std::string_view xml);
    static std::string LoggedBody(const std::vector<char>& xml) {
        return LoggedBody(std::string_view(xml.data(), xml.size()));
    }
    void LogResponseText(const std::string& loggedBody) const;

    // Header plus body; empty (after a log line) when the body is longer
    // than the header's length word can say.
    std::vector<char> Frame(const std::vector<char>& xml, int command, int requestId) const;
    // The same for a message whose body already follows room for the
    // header in `message` (bytes 16 to the end): writes the header there.
    // False (after a log line, `message` emptied) when the body is too long.
    bool FrameInPlace(std::vector<char>& message, int command, int requestId) const;
    // Writes the 16 header bytes of a body of `bodyBytes` into `header`.
    // False (after a log line) when the body is too long for the header.
    bool WriteFrameHeader(size_t bodyBytes, int command, int requestId, char* header) const;

private:
    // Set at construction.
    const std::string m_logName;
};
