// The list replies that may hold hundreds of thousands of entries: the
// check (2004) and balance (2008) lists, written straight into their framed
// message, and the browse list (1501), written as it is sent. A tree of a
// 200,000-entry list took several hundred megabytes, and the text then went
// through three copies before it was framed. The bytes are those the tree
// writer gives (Root, StandardResponse, then the list element; no white
// space).

#include <exception>
#include <string_view>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlAttributeText.h"
#include "protocol/CResponseCreatorServer.h"
#include "protocol/FrameHeader.h"
#include "store/CSyncDate.h"

using xmltext::AppendAttribute;

namespace {

// The tree writer's body ends with this closing tag. The list writer cuts it off the head, puts
// the list element in its place, and writes the tag again as the last bytes.
constexpr std::string_view kRootEnd = "</Root>";

}  // namespace

// Each map entry gives one File element: the key is written as the absolute path and the stored
// raw path as the relative one. One string is reused for every entry, so its capacity is not
// allocated afresh per file. A path the UTF-8 conversion rejects throws out of the walk, and the
// list writer turns that into an empty reply.
std::vector<char> CResponseCreatorServer::PrepareResponseBuffer(const CMediaFileList& payload,
                                                                StandardResponse code,
                                                                int requestId, int command) {
    return PrepareListResponse(code, requestId, command, "FileList", [&](const EntrySink& sink) {
        std::string text;
        for (const auto& entry : payload) {
            text.assign("<File");
            AppendAttribute(text, "relativepath", utf16_to_utf8(entry.second.rawPath));
            AppendAttribute(text, "absolutepath", utf16_to_utf8(entry.first));
            AppendAttribute(text, "filetype", std::to_string(entry.second.fileType));
            AppendAttribute(text, "lastreceivedbyte",
                            std::to_string(entry.second.lastReceivedByte));
            text.append("/>");
            sink(text);
        }
    });
}

// Same shape as the check list, with short attribute names. The hash is written as stored, and the
// date text comes from CSyncDate with GeneralMask. The list writer runs this walk twice, so each
// entry is converted twice.
std::vector<char> CResponseCreatorServer::PrepareResponseBuffer(const CBalancedFileList& payload,
                                                                StandardResponse code,
                                                                int requestId, int command) {
    return PrepareListResponse(
        code, requestId, command, "BalancedFileList", [&](const EntrySink& sink) {
            std::string text;
            for (const CBalancedFile& entry : payload) {
                text.assign("<File");
                AppendAttribute(text, "relp", utf16_to_utf8(entry.file.rawPath));
                AppendAttribute(text, "hash", entry.hash);
                AppendAttribute(text, "size", std::to_string(entry.fileSize));
                AppendAttribute(text, "lmd",
                                entry.file.lastModDate.ToStr(CSyncDate::GeneralMask, false));
                AppendAttribute(text, "lrb", std::to_string(entry.file.lastReceivedByte));
                text.append("/>");
                sink(text);
            }
        });
}

// The browse entries already hold narrow text, so only the numbers and the new flag are converted
// here. Their order is whatever ForEachNewestFirst yields.
CResponseCreatorServer::EPieceReply CResponseCreatorServer::SendResponse(
    const CBrowseListing& payload, StandardResponse code, int requestId, int command,
    const PieceSink& send, size_t& messageBytes) {
    // Zeroed first so that a reply never built reports 0; the start callback sets it to the full
    // framed size once the body has been measured.
    messageBytes = 0;
    return WriteListResponse(
        code, requestId, command, "FileListExt",
        [&](const EntrySink& sink) {
            std::string text;
            payload.ForEachNewestFirst([&](const BrowseEntry& entry) {
                text.assign("<FileExt");
                AppendAttribute(text, "relativepath", entry.relativePath);
                AppendAttribute(text, "lastmoddate", entry.lastModDate);
                AppendAttribute(text, "filetype", std::to_string(entry.fileType));
                AppendAttribute(text, "ownermac", entry.ownerMac);
                AppendAttribute(text, "filesize", std::to_string(entry.fileSize));
                AppendAttribute(text, "hash", entry.hash);
                AppendAttribute(text, "new", entry.isNew ? "true" : "false");
                text.append("/>");
                sink(text);
            });
        },
        [&](size_t bytes) { messageBytes = bytes; }, send);
}

// Collects the pieces into one vector reserved to the exact size that start announces, so it never
// reallocates. This sink never fails, so any result other than kSent means the entries could not
// be written or measured, and the partial vector is dropped.
std::vector<char> CResponseCreatorServer::PrepareListResponse(StandardResponse code,
                                                              int requestId, int command,
                                                              const std::string& listName,
                                                              const EntryWalk& entries) {
    std::vector<char> message;
    const EPieceReply written = WriteListResponse(
        code, requestId, command, listName, entries,
        [&](size_t bytes) { message.reserve(bytes); },
        [&](const char* data, size_t length) {
            message.insert(message.end(), data, data + length);
            return true;
        });
    if (written != EPieceReply::kSent) {
        return {};
    }
    return message;
}

// Makes two passes over the entries. The first only sums their text lengths and counts them, so
// the frame header can carry the exact body length before anything is sent; the second writes
// them. Example with FileList, a 100-byte head and three 50-byte entries: 100 + 10 (open) + 150 +
// 11 (close) + 7 (Root end) = 278 body bytes. With no entries the list is the 11-byte self-closed
// element instead: 100 + 11 + 7 = 118.
CResponseCreatorServer::EPieceReply CResponseCreatorServer::WriteListResponse(
    StandardResponse code, int requestId, int command, const std::string& listName,
    const EntryWalk& entries, const std::function<void(size_t messageBytes)>& start,
    const PieceSink& piece) {
    // The declaration, Root and StandardResponse come from the tree writer,
    // so they stay exactly what every other reply starts with.
    std::vector<char> head;
    if (!BuildBody([&] { CreateNodeData(code); }, head)) {
        return EPieceReply::kNotBuilt;
    }
    // A head that does not end in the Root closing tag cannot have the list spliced in front of
    // that tag, so nothing is written.
    if (head.size() < kRootEnd.size() ||
        std::string_view(head.data() + head.size() - kRootEnd.size(), kRootEnd.size()) !=
            kRootEnd) {
        CVRLog::LogData(GetLogName() + " Some error during XML creation: unexpected reply head");
        return EPieceReply::kNotBuilt;
    }
    head.resize(head.size() - kRootEnd.size());

    const std::string open = "<" + listName + ">";
    const std::string close = "</" + listName + ">";
    // An empty list is written self-closed, which is how the tree writer writes an element with no
    // children.
    const std::string empty = "<" + listName + "/>";
    size_t listBytes = 0;
    size_t count = 0;
    try {
        entries([&](const std::string& text) {
            listBytes += text.size();
            ++count;
        });
    } catch (const std::exception& e) {
        CVRLog::LogData(GetLogName() + " Some error during XML creation: " + e.what());
        return EPieceReply::kNotBuilt;
    }
    const size_t bodyBytes = head.size() +
                             (count == 0 ? empty.size() : open.size() + listBytes + close.size()) +
                             kRootEnd.size();
    char header[kFrameHeaderSize];
    if (!WriteFrameHeader(bodyBytes, command, requestId, header)) {
        return EPieceReply::kNotBuilt;
    }
    // Reports the whole message size, header plus body, before the first byte, so a collecting
    // caller can reserve it and a sending one can record it.
    start(kFrameHeaderSize + bodyBytes);

    // The log line shows the start of the body; it is written before the
    // first byte is sent, as for every other reply.
    constexpr size_t kLoggedStart = 64 * 1024;
    std::string loggedStart;
    bool logged = false;
    size_t written = 0;
    std::string pending;
    // Leaves room beyond one piece for the entry that takes the buffer over kReplyPieceBytes,
    // which is flushed right after it.
    pending.reserve(kReplyPieceBytes + 64 * 1024);
    // The frame header travels at the front of the first piece.
    pending.append(header, kFrameHeaderSize);
    bool sent = true;
    // Every byte is counted in written, even after a send has failed, so the length check below
    // still runs. Only the first kLoggedStart bytes are kept for the log, and none once the log
    // line is written.
    const auto add = [&](std::string_view text) {
        written += text.size();
        if (!sent) {
            return;  // the rest is only counted
        }
        if (!logged && loggedStart.size() < kLoggedStart) {
            loggedStart.append(text.substr(0, kLoggedStart - loggedStart.size()));
        }
        pending.append(text);
    };
    // The first flush writes the log line before any byte leaves, then frees that copy. Once a
    // piece fails, sent stays false and later pieces are not passed on.
    const auto flush = [&] {
        if (!logged) {
            LogResponse(loggedStart, bodyBytes);
            logged = true;
            std::string().swap(loggedStart);
        }
        sent = sent && piece(pending.data(), pending.size());
        pending.clear();
    };
    add(std::string_view(head.data(), head.size()));
    add(count == 0 ? empty : open);
    try {
        entries([&](const std::string& text) {
            add(text);
            // A piece goes out as soon as the buffer reaches the piece size, so memory stays near
            // one piece however long the list is.
            if (pending.size() >= kReplyPieceBytes) {
                flush();
            }
        });
    } catch (const std::exception& e) {
        CVRLog::LogData(GetLogName() + " Some error during XML creation: " + e.what());
        // Once the log line is written, a piece may already have gone out, so the reply counts as
        // a failed send rather than one never built.
        return logged ? EPieceReply::kSendFailed : EPieceReply::kNotBuilt;
    }
    if (count != 0) {
        add(close);
    }
    add(kRootEnd);
    // Compares the byte count of the second pass with the length measured by the first.
    if (written != bodyBytes) {
        // The entries came out otherwise the second time: the header would
        // announce the wrong length.
        CVRLog::LogData(GetLogName() + " Some error during XML creation: the list changed while "
                        "it was written");
        return logged ? EPieceReply::kSendFailed : EPieceReply::kNotBuilt;
    }
    // Sends what remains, and writes the log line here when the whole reply fit in one piece.
    if (sent) {
        flush();
    }
    return sent ? EPieceReply::kSent : EPieceReply::kSendFailed;
}
