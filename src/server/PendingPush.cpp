// The pending push: on a pending-push connection the server sends the
// device the files the user queued on this computer. What follows each
// answer of the device is the dialogue's to decide
// (detail/PendingPushDialogue.h); this side waits for tasks, prepares them
// (folders walked and files sized under keep-alive), sends the dialogue's
// requests and streams the accepted files.

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "protocol/CRequestParserServer.h"
#include "protocol/CXMLParser.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "server/detail/PendingFolderWalk.h"
#include "server/detail/PendingPushDialogue.h"
#include "store/CMediaSyncFacade.h"
#include "store/MessageRecords.h"

namespace {

// What stands at `path` (links followed); false (logged) when nothing can
// be read there.
bool StatPath(const std::string& connection, const std::wstring& path, struct stat& info) {
    const std::string utf8 = utf16_to_utf8(path);
    if (::stat(utf8.c_str(), &info) != 0) {
        CVRLog::LogData(connection + " Pending file \"" + utf8 + "\": " + std::strerror(errno));
        return false;
    }
    return true;
}

// Drops trailing '/' (not the root's own).
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

bool CServerConnection::CheckPendingFilesQueue() {
    return PerformPending(PendingPush().FinishTask());
}

bool CServerConnection::PerformPending(PendingAction action) {
    switch (action) {
        case PendingAction::eWaitForTask:
            return WaitOnPending();
        case PendingAction::eSendNothingPending:
            return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
        case PendingAction::eSendTaskOffer:
            return SendPendingRequest(PendingPush().TaskOffer(), ePendingTaskIntent);
        case PendingAction::eSendFileOffer:
            return SendPendingRequest(PendingPush().FileOffer(), ePendingFileIntent);
        case PendingAction::eSendFile:
            return SendCurrentPendingFile();
        case PendingAction::eEnd:
            break;
    }
    return false;
}

bool CServerConnection::WaitOnPending() {
    std::vector<std::wstring> paths;
    const auto giveUp = [this] { return GetIsTerminating() || PeerHasGone(); };
    switch (CServerCore::Instance()->TakePendingPaths(m_device.mac, giveUp, paths)) {
        case CServerCore::PendingWait::eTask:
            return ProceedNonEmptyPendingQueue(paths);
        case CServerCore::PendingWait::eNothing:
            return PerformPending(PendingPush().NoTask());
        case CServerCore::PendingWait::eTerminated:
            break;
    }
    return false;
}

bool CServerConnection::PeerHasGone() const {
    // Only the peer's end of the stream is watched: a message it sends
    // meanwhile waits in the socket for the dialogue to read it.
    pollfd watch{GetSocket(), POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool CServerConnection::ProceedNonEmptyPendingQueue(const std::vector<std::wstring>& paths) {
    (void)StartLongTerm();
    PreparedPendingTask task = PreparePendingTask(paths);
    StopLongTerm();
    return PerformPending(PendingPush().TaskArrived(std::move(task)));
}

PreparedPendingTask CServerConnection::PreparePendingTask(const std::vector<std::wstring>& paths) {
    PreparedPendingTask task;
    const std::string name = GetConnectionInfo();
    for (const std::wstring& path : paths) {
        struct stat info {};
        if (!StatPath(name, path, info)) {
            return PreparedPendingTask();
        }
        if (S_ISDIR(info.st_mode)) {
            const std::string root = WithoutTrailingSlash(utf16_to_utf8(path));
            std::vector<std::wstring> files;
            unsigned long long total = 0;
            if (!ListFilesBelowFolder(root, files, total, task.leftOut)) {
                return PreparedPendingTask();
            }
            task.offer.size += total;
            task.offer.hasFolder = true;
            const std::wstring wideRoot = utf8_to_utf16(root);
            for (const std::wstring& file : files) {
                task.files.emplace_back(file, wideRoot);
            }
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            CVRLog::LogData(name + " Pending file \"" + utf16_to_utf8(path) +
                            "\" is neither a file nor a folder");
            return PreparedPendingTask();
        }
        task.offer.size += static_cast<unsigned long long>(info.st_size);
        task.files.emplace_back(path);
    }
    task.offer.count = static_cast<int>(task.files.size());
    task.prepared = true;
    return task;
}

bool CServerConnection::FillPendingFileIntentRequest(CPendingFileIntentRequest& request,
                                                     const PendingPath& file) {
    struct stat info {};
    if (!StatPath(GetConnectionInfo(), file.fullPath, info) || !S_ISREG(info.st_mode)) {
        return false;
    }
    request.name = file.transferName;
    request.size = static_cast<unsigned long long>(info.st_size);
    return true;
}

bool CServerConnection::SendPendingFiles() {
    CPendingIntentResponse response;
    StandardResponse code;
    CRequestParserServer parser(GetRequestBody(), response, code);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " SendPendingFiles. Failed to parse incoming data");
        return false;
    }
    return PerformPending(PendingPush().OnIntentResponse(code.code));
}

bool CServerConnection::SendCurrentPendingFile() {
    const std::wstring& file = PendingPush().CurrentFile();
    if (CMediaSyncFacade::Instance()->SendFileToSocket(*this, file)) {
        return true;
    }
    // The device answered 0 and now expects 2013 and the bytes, nothing
    // else: once they cannot come whole the stream is lost, so the task ends
    // with the connection.
    const bool connectionFailed = m_sendFailed.load();
    CVRLog::LogData(GetConnectionInfo() + " Pending file \"" + utf16_to_utf8(file) +
                    (connectionFailed ? "\" could not be sent: the connection failed"
                                      : "\" could not be read whole; the task ends"));
    return PerformPending(PendingPush().FileNotSent(connectionFailed));
}

bool CServerConnection::ProcessPendingResponse() {
    StandardResponse code;
    CXMLParser parser(GetRequestBody(), code);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() +
                        " ProcessPendingResponse. Failed to parse response from client");
        return false;
    }
    return PerformPending(PendingPush().OnStandardResponse(code.code));
}
