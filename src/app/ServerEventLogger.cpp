#include "app/ServerEventLogger.h"

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"

void CServerEventLogger::ServerStateWasChanged(eServerState state) {
    CVRLog::LogData("Event: server state changed to " + std::to_string(static_cast<int>(state)));
}

void CServerEventLogger::FilesWasUpdated(const std::wstring& device, int count) {
    CVRLog::LogData("Event: device " + utf16_to_utf8(device) + " added " +
                    std::to_string(count) + " files");
}

void CServerEventLogger::CheckUpdates() {
    CVRLog::LogData("Event: update check asked for; nothing to check on this platform");
}

void CServerEventLogger::SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) {
    std::string line = "Event: message " + utf16_to_utf8(key);
    for (const std::wstring& arg : args) {
        line += " [" + utf16_to_utf8(arg) + "]";
    }
    CVRLog::LogData(line);
}

void CServerEventLogger::PendingFailedFinish(const std::vector<int>& errors,
                                             const std::wstring& device, int total, int failed) {
    std::string codes;
    for (const int code : errors) {
        codes += (codes.empty() ? "" : ",") + std::to_string(code);
    }
    CVRLog::LogData("Event: sending to " + utf16_to_utf8(device) + " ended with " +
                    std::to_string(failed) + " of " + std::to_string(total) +
                    " files failed (codes " + codes + ")");
}
