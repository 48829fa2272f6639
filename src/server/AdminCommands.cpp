// The administration client's commands: reading and saving the server's
// preferences (name, storage folder) and switching media sync on or off.
//
// Relocating the storage folder goes through the core's one guarded step,
// which the web page and the preferences window use too.

#include "server/CServerConnection.h"

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CXMLParser.h"
#include "server/CServerCore.h"
#include "store/CDataServiceOptions.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSettingsManager.h"

bool CServerConnection::SendPreferences() {
    CServerCore* core = CServerCore::Instance();
    CDataServerPreferences preferences;
    preferences.name = core->GetServerName();
    preferences.storage = CMediaSyncFacade::Instance()->GetMainFolderPathWStr();
    preferences.lang = CSettingsManager::RetrieveInterfaceLanguage();
    preferences.status = core->GetServerState();
    return SendBuffer(preferences, result::kOk);
}

bool CServerConnection::SavePreferences() {
    CDataServerPreferences preferences;
    CXMLParser parser(GetRequestBody(), preferences);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " SavePreferences. Failed to parse incoming data");
        return false;
    }
    int code = CServerCore::Instance()->SetServerName(preferences.name);
    if (code != result::kOk) {
        return SendCodeOnly(code);
    }
    // Saving the name alone sends the current folder back, possibly spelled
    // another way (no trailing "/", "//", "./"); that is no relocation and
    // must not be refused while a device syncs.
    if (!CMediaSyncFacade::Instance()->IsMainFolderPath(preferences.storage)) {
        code = CServerCore::Instance()->RelocateStorage(preferences.storage);
        if (code == CServerCore::kRelocateNoFolder) {
            code = result::kChangePathFailed;
        }
    }
    return SendCodeOnly(code);
}

bool CServerConnection::StartStopServer() {
    CDataServiceOptions options;
    CXMLParser parser(GetRequestBody(), options);
    if (parser.HasError()) {
        CVRLog::LogData(GetConnectionInfo() + " StartStopServer. Failed to parse incoming data");
        return false;
    }
    return SendCodeOnly(CServerCore::Instance()->EnableMediaSync(options.enable != 0));
}
