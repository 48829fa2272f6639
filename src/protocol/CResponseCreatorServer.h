#pragma once
// Writes every reply payload of the server and frames replies. A reply body
// is Root holding the StandardResponse element (code and its text) and then
// the payload's element, which is written whatever the code is: a failed
// list request still answers with its (possibly empty) list element.
//
// One thread at a time: each connection owns one, used only by the thread
// that runs the connection's command handler; the discovery responder makes
// its own.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/BaseRecords.h"
#include "protocol/CXMLCreator.h"
#include "protocol/DiscoveryResponse.h"
#include "store/CBalancedFileList.h"
#include "store/CBrowseListing.h"
#include "store/CMediaFileList.h"
#include "store/CMediaFileListExt.h"
#include "store/CTransferInfo.h"
#include "store/CTransferInfoExt.h"
#include "store/MessageRecords.h"

class CResponseCreatorServer : public CXMLCreator {
public:
    explicit CResponseCreatorServer(std::string logName);

    using CXMLCreator::CreateNodeData;

    // Each adds the payload's element under Root. Lists add their element
    // even when empty. Wide texts that UTF-8 cannot carry throw
    // utf8::invalid_code_point (the framing templates catch it).
    void CreateNodeData(const DiscoveryResponse& record);
    void CreateNodeData(const AuthorizationResponse& record);
    // File children in key order; the date is not written.
    void CreateNodeData(const CMediaFileList& list);
    void CreateNodeData(const CBalancedFileList& list);
    void CreateNodeData(const std::vector<CDeviceShortInfo>& devices);
    // Newest first: greatest time key first, and among equal keys the entry
    // added last first.
    void CreateNodeData(const CMediaFileListExt& list);
    void CreateNodeData(const CTransferInfo& record);
    void CreateNodeData(const CTransferInfoExt& record);
    void CreateNodeData(const CRequestSaves& record);
    void CreateNodeData(const CNewFilesInfo& record);
    void CreateNodeData(const EndFileReceiveResponse& record);

    // One framed reply: header (body length, filler, `command`, `requestId`)
    // and the body with StandardResponse for `code` and the payload. Logs
    // the name, " Response: " and the body (PIN masked, long bodies cut).
    // Returns an empty vector, after one log line, when the body could not
    // be built; nothing else reports that failure.
    template <typename T>
    std::vector<char> PrepareResponseBuffer(const T& payload, StandardResponse code,
                                            int requestId, int command) {
        std::vector<char> xml;
        if (!BuildBody(
                [&] {
                    CreateNodeData(code);
                    CreateNodeData(payload);
                },
                xml)) {
            return {};
        }
        LogResponse(xml);
        return Frame(xml, command, requestId);
    }

    // The code-only reply, the answer to every uploaded file: its body and
    // the text it is logged with depend on the code alone, so each code's
    // are built once per creator. Same bytes, same log line as above.
    std::vector<char> PrepareResponseBuffer(const StandardResponseOnly& payload,
                                            StandardResponse code, int requestId, int command);

    // The two list replies, which may hold hundreds of thousands of
    // entries, are written straight into the framed message without a
    // tree: the same bytes as the template above gives, in one buffer of
    // their exact size. Empty (after one log line) when a path cannot be
    // written as UTF-8 or the body does not fit the frame header.
    std::vector<char> PrepareResponseBuffer(const CMediaFileList& payload, StandardResponse code,
                                            int requestId, int command);
    std::vector<char> PrepareResponseBuffer(const CBalancedFileList& payload,
                                            StandardResponse code, int requestId, int command);

    // How a reply sent piece by piece ended.
    enum class EPieceReply {
        kSent,
        // Nothing was sent (logged): an entry could not be written or the
        // body does not fit the frame header.
        kNotBuilt,
        // A piece could not be sent; nothing more was.
        kSendFailed,
    };
    // Sends one piece of a reply; false when it could not.
    using PieceSink = std::function<bool(const char* data, size_t length)>;

    // The browse list reply, written as it is sent: the frame header and
    // the body go to `send` in pieces of about kReplyPieceBytes, so a list
    // of a million files never has its reply whole in memory (let alone a
    // tree of it). The bytes are those the template above gives for the
    // same list as a CMediaFileListExt. Each entry is written twice, once
    // to size the frame and once to send it. `messageBytes` is the size of
    // the framed reply (0 when not built). Logged as the template logs.
    EPieceReply SendResponse(const CBrowseListing& payload, StandardResponse code, int requestId,
                             int command, const PieceSink& send, size_t& messageBytes);
    static constexpr size_t kReplyPieceBytes = 1024 * 1024;

    // As CXMLCreator::PrepareRequestBuffer (note the argument order), for
    // the payloads this class writes (the pushed file's header).
    template <typename T>
    std::vector<char> PrepareRequestBuffer(const T& payload, int command, int requestId) {
        std::vector<char> xml;
        if (!BuildBody([&] { CreateNodeData(payload); }, xml)) {
            return {};
        }
        LogRequest(command, xml);
        return Frame(xml, command, requestId);
    }

private:
    struct CodeOnlyReply {
        std::vector<char> xml;
        std::string loggedBody;  // the body as the log shows it
    };
    std::map<int, CodeOnlyReply> m_codeOnlyReplies;

    // Calls `sink` once for the text of every entry of a list element, in
    // reply order. Called twice per reply: to size the message, then to
    // write it. Throws what the text conversion throws.
    using EntrySink = std::function<void(const std::string& entryText)>;
    using EntryWalk = std::function<void(const EntrySink& sink)>;
    std::vector<char> PrepareListResponse(StandardResponse code, int requestId, int command,
                                          const std::string& listName, const EntryWalk& entries);
    // The list reply of `listName` with the entries `entries` gives: its
    // size to `start`, then its bytes to `piece` in pieces of about
    // kReplyPieceBytes (the frame header in the first).
    EPieceReply WriteListResponse(StandardResponse code, int requestId, int command,
                                  const std::string& listName, const EntryWalk& entries,
                                  const std::function<void(size_t messageBytes)>& start,
                                  const PieceSink& piece);
};
