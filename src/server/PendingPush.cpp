// The pending push: on a pending-push connection the server sends the
// device the files the user queued on this computer. The dialogue, as the
// device sees it:
//   1. the server waits up to the pending wait (10 s) for a task;
//   2. none: 2011; the device answers 3000; back to 1;
//   3. a task: 2012 {count, size, hasFolder}; 3000 with 0 accepts it;
//   4. for each file: 2009 {name, size}; the device answers 3001: 0 brings
//      2013 and the bytes, answered by 3000 with the device's result; 1006
//      ends the task; another code skips to the next file;
//   5. after the last file: 2011, answered by 3000; failures are reported.
// The last request sent decides how a 3000 answer is read.
//
// Accounting: every file that does not arrive counts as failed once, so the
// user's "sent" figure (total minus failed) is true; so does every entry of a
// sent folder that cannot be sent at all (a named pipe, a broken link, a name
// that is not UTF-8), which the device is never offered; the task's distinct
// codes and counts reach the user in one event when it ends with failures,
// including when the connection ends in the middle of it.

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "protocol/CRequestParserServer.h"
#include "protocol/CXMLParser.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "server/PendingFolderWalk.h"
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
    FinishPendingTask();
    return WaitOnPending();
}

bool CServerConnection::WaitOnPending() {
    std::vector<std::wstring> paths;
    const auto giveUp = [this] { return GetIsTerminating() || PeerHasGone(); };
    switch (CServerCore::Instance()->TakePendingPaths(m_device.mac, giveUp, paths)) {
        case CServerCore::PendingWait::eTask:
            return ProceedNonEmptyPendingQueue(paths);
        case CServerCore::PendingWait::eNothing:
            return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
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
    CPendingTaskIntentRequest request;
    (void)StartLongTerm();
    const bool prepared = PreparePendingTask(request, paths);
    StopLongTerm();
    if (prepared && !m_pendingFiles.empty()) {
        // The device is offered what can be sent; the user's figures also
        // hold what the folders held that cannot, counted as failed.
        m_taskTotal = static_cast<int>(m_pendingFiles.size()) + m_taskLeftOut;
        for (int i = 0; i < m_taskLeftOut; ++i) {
            SavePendingFileError(result::kFailed);
        }
        return SendPendingRequest(request, ePendingTaskIntent);
    }
    m_pendingFiles.clear();
    m_taskLeftOut = 0;
    EventDispatcher::Instance()->SendMsg(L"STR_PENDING_FILE_FAILED", {L"", m_device.name});
    CVRLog::LogData(GetConnectionInfo() + " Can't send task.");
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

bool CServerConnection::PreparePendingTask(CPendingTaskIntentRequest& request,
                                           const std::vector<std::wstring>& paths) {
    request = CPendingTaskIntentRequest();
    m_pendingFiles.clear();
    m_taskLeftOut = 0;
    const std::string name = GetConnectionInfo();
    for (const std::wstring& path : paths) {
        struct stat info {};
        if (!StatPath(name, path, info)) {
            m_pendingFiles.clear();
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            const std::string root = WithoutTrailingSlash(utf16_to_utf8(path));
            std::vector<std::wstring> files;
            unsigned long long total = 0;
            if (!ListFilesBelowFolder(root, files, total, m_taskLeftOut)) {
                m_pendingFiles.clear();
                return false;
            }
            request.size += total;
            request.hasFolder = true;
            const std::wstring wideRoot = utf8_to_utf16(root);
            for (const std::wstring& file : files) {
                m_pendingFiles.emplace_back(file, wideRoot);
            }
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            CVRLog::LogData(name + " Pending file \"" + utf16_to_utf8(path) +
                            "\" is neither a file nor a folder");
            m_pendingFiles.clear();
            return false;
        }
        request.size += static_cast<unsigned long long>(info.st_size);
        m_pendingFiles.emplace_back(path);
    }
    request.count = static_cast<int>(m_pendingFiles.size());
    return true;
}

bool CServerConnection::ProceedNextPendingFile() {
    while (!m_pendingFiles.empty()) {
        const PendingPath file = std::move(m_pendingFiles.front());
        m_pendingFiles.pop_front();
        m_currentPendingFile = file.fullPath;
        CPendingFileIntentRequest request;
        if (FillPendingFileIntentRequest(request, file)) {
            m_fileInFlight = true;
            return SendPendingRequest(request, ePendingFileIntent);
        }
        // Gone since the task was announced: counted, and the next one.
        SavePendingFileError(result::kFailed);
    }
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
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

void CServerConnection::SavePendingFileError(int code) {
    if (std::find(m_errorCodes.begin(), m_errorCodes.end(), code) == m_errorCodes.end()) {
        m_errorCodes.push_back(code);
    }
    ++m_taskFailed;
    m_fileInFlight = false;
}

bool CServerConnection::SendPendingFiles() {
    CPendingIntentResponse response;
    StandardResponse code;
    CRequestParserServer parser(GetRequestBody(), response, code);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " SendPendingFiles. Failed to parse incoming data");
        return false;
    }
    // Only an offer is answered by 3001; taken at any other time it would
    // send the last file again into a stream the device no longer expects.
    if (m_lastSentCommand != ePendingFileIntent) {
        CVRLog::LogData(GetConnectionInfo() +
                        " SendPendingFiles. Incorrect response for last command. " +
                        std::to_string(m_lastSentCommand));
        return false;
    }
    if (code.code == result::kOk) {
        m_lastSentCommand = eSendPendingFile;
        return SendCurrentPendingFile();
    }
    SavePendingFileError(code.code);
    if (code.code == result::kNotEnoughSpace) {
        // The device is full: nothing still waiting will arrive either.
        m_taskFailed += static_cast<int>(m_pendingFiles.size());
        m_pendingFiles.clear();
        return CheckPendingFilesQueue();
    }
    return ProceedNextPendingFile();
}

bool CServerConnection::SendCurrentPendingFile() {
    if (CMediaSyncFacade::Instance()->SendFileToSocket(*this, m_currentPendingFile)) {
        return true;
    }
    // The device answered 0 and now expects 2013 and the bytes, nothing
    // else: once they cannot come whole the stream is lost, so the task ends
    // with the connection.
    if (m_sendFailed.load()) {
        CVRLog::LogData(GetConnectionInfo() + " Pending file \"" +
                        utf16_to_utf8(m_currentPendingFile) +
                        "\" could not be sent: the connection failed");
        AbandonPendingTask(result::kConnectionError);
    } else {
        CVRLog::LogData(GetConnectionInfo() + " Pending file \"" +
                        utf16_to_utf8(m_currentPendingFile) +
                        "\" could not be read whole; the task ends");
        AbandonPendingTask(result::kFailed);
    }
    return false;
}

bool CServerConnection::ProcessPendingResponse() {
    StandardResponse code;
    CXMLParser parser(GetRequestBody(), code);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() +
                        " ProcessPendingResponse. Failed to parse response from client");
        return false;
    }
    switch (m_lastSentCommand) {
        case eNotPendingTasks:
            return CheckPendingFilesQueue();
        case eSendPendingFile:
            m_fileInFlight = false;
            if (code.code != result::kOk) {
                SavePendingFileError(code.code);
            }
            return ProceedNextPendingFile();
        case ePendingTaskIntent:
            if (code.code == result::kOk) {
                return ProceedNextPendingFile();
            }
            // Refused whole: the user hears why, and nothing counts as failed
            // (not even what the folders held that could not be sent).
            EventDispatcher::Instance()->SendMsg(
                code.code == result::kNotEnoughSpace ? L"STR_PENDING_TASK_FAILED_FREE_SPACE" : L"",
                {m_device.name});
            CVRLog::LogData(GetConnectionInfo() + " Can't send task.");
            m_pendingFiles.clear();
            m_taskTotal = 0;
            m_taskFailed = 0;
            m_errorCodes.clear();
            return CheckPendingFilesQueue();
        default:
            CVRLog::LogData(GetConnectionInfo() +
                            " ProcessPendingResponse. Incorrect response for last command. " +
                            std::to_string(m_lastSentCommand));
            return false;
    }
}

void CServerConnection::AbandonPendingTask(int code) {
    const int undelivered = static_cast<int>(m_pendingFiles.size()) + (m_fileInFlight ? 1 : 0);
    if (undelivered > 0) {
        m_taskFailed += undelivered;
        if (std::find(m_errorCodes.begin(), m_errorCodes.end(), code) == m_errorCodes.end()) {
            m_errorCodes.push_back(code);
        }
    }
    m_pendingFiles.clear();
    m_fileInFlight = false;
    FinishPendingTask();
}

void CServerConnection::FinishPendingTask() {
    if (m_taskFailed != 0) {
        EventDispatcher::Instance()->SendPendingFailedFinish(m_errorCodes, m_device.name,
                                                             m_taskTotal, m_taskFailed);
    }
    m_currentPendingFile.clear();
    m_pendingFiles.clear();
    m_fileInFlight = false;
    m_taskTotal = 0;
    m_taskFailed = 0;
    m_taskLeftOut = 0;
    m_errorCodes.clear();
}
