/*
 * Implements each server event callback by writing one line that starts with "Event:" through
 * CVRLog::LogData, converting wide strings with ToDisplayUtf8 first; nothing is kept between
 * calls.
 */
#include "app/ServerEventLogger.h"

#include "foundation/CVRLog.h"
#include "app/TextFormat.h"

void CServerEventLogger::ServerStateWasChanged(eServerState state) {
    // The state is written as its integer value, not a name.
    CVRLog::LogData("Event: server state changed to " + std::to_string(static_cast<int>(state)));
}

void CServerEventLogger::FilesWasUpdated(const std::wstring& device, int count) {
    CVRLog::LogData("Event: device " + ToDisplayUtf8(device) + " added " +
                    std::to_string(count) + " files");
}

void CServerEventLogger::CheckUpdates() {
    CVRLog::LogData("Event: update check asked for");
}

void CServerEventLogger::SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) {
    std::string line = "Event: message " + ToDisplayUtf8(key);
    for (const std::wstring& arg : args) {
        line += " [" + ToDisplayUtf8(arg) + "]";
    }
    CVRLog::LogData(line);
}

void CServerEventLogger::PendingFailedFinish(const std::vector<int>& errors,
                                             const std::wstring& device, int total, int failed) {
    std::string codes;
    for (const int code : errors) {
        // Codes are comma-joined: {3, 7} gives "3,7", and an empty list leaves "(codes )".
        codes += (codes.empty() ? "" : ",") + std::to_string(code);
    }
    CVRLog::LogData("Event: sending to " + ToDisplayUtf8(device) + " ended with " +
                    std::to_string(failed) + " of " + std::to_string(total) +
                    " files failed (codes " + codes + ")");
}
