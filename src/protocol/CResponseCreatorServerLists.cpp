// The replies of the check (2004) and balance (2008) lists, written
// straight into their framed message: a tree of a 200,000-entry list took
// several hundred megabytes, and the text then went through three copies
// before it was framed. The bytes are those the tree writer gives (Root,
// StandardResponse, then the list element; no white space).

#include <exception>
#include <string_view>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "protocol/CResponseCreatorServer.h"
#include "protocol/FrameHeader.h"
#include "foundation/XmlAttributeText.h"
#include "store/CSyncDate.h"

using xmltext::AppendAttribute;

namespace {

constexpr std::string_view kRootEnd = "</Root>";

}  // namespace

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

std::vector<char> CResponseCreatorServer::PrepareListResponse(StandardResponse code,
                                                              int requestId, int command,
                                                              const std::string& listName,
                                                              const EntryWalk& entries) {
    // The declaration, Root and StandardResponse come from the tree writer,
    // so they stay exactly what every other reply starts with.
    std::vector<char> head;
    if (!BuildBody([&] { CreateNodeData(code); }, head)) {
        return {};
    }
    if (head.size() < kRootEnd.size() ||
        std::string_view(head.data() + head.size() - kRootEnd.size(), kRootEnd.size()) !=
            kRootEnd) {
        CVRLog::LogData(GetLogName() + " Some error during XML creation: unexpected reply head");
        return {};
    }
    head.resize(head.size() - kRootEnd.size());

    std::vector<char> message;
    try {
        size_t listBytes = 0;
        size_t count = 0;
        entries([&](const std::string& text) {
            listBytes += text.size();
            ++count;
        });
        const std::string open = "<" + listName + ">";
        const std::string close = "</" + listName + ">";
        const std::string empty = "<" + listName + "/>";
        const size_t listElement = count == 0 ? empty.size() : open.size() + listBytes + close.size();
        message.reserve(kFrameHeaderSize + head.size() + listElement + kRootEnd.size());
        message.resize(kFrameHeaderSize);
        message.insert(message.end(), head.begin(), head.end());
        if (count == 0) {
            message.insert(message.end(), empty.begin(), empty.end());
        } else {
            message.insert(message.end(), open.begin(), open.end());
            entries([&](const std::string& text) {
                message.insert(message.end(), text.begin(), text.end());
            });
            message.insert(message.end(), close.begin(), close.end());
        }
        message.insert(message.end(), kRootEnd.begin(), kRootEnd.end());
    } catch (const std::exception& e) {
        CVRLog::LogData(GetLogName() + " Some error during XML creation: " + e.what());
        return {};
    }
    LogResponse(std::string_view(message.data() + kFrameHeaderSize,
                                 message.size() - kFrameHeaderSize));
    if (!FrameInPlace(message, command, requestId)) {
        return {};
    }
    return message;
}
