// The administration client's commands: reading and saving the server's
// preferences (name, storage folder) and switching media sync on or off.
//
// Relocating the storage folder from here takes the same guards as the web
// page: never while a device syncs (its files would be copied half-written)
// and never on top of other storage work, with the server busy around the
// move so no device connects into a folder that is being moved.

#include "server/CServerConnection.h"

#include "foundation/AutoSection.h"
#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "protocol/CXMLParser.h"
#include "server/CServerCore.h"
#include "store/CDataServiceOptions.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSettingsManager.h"

namespace {

// Two administration clients relocating at once would both pass the state
// test before either set the server busy.
utils::CAutoSection g_relocationSection;

// 0, or the code the web page gives for the same refusal.
int RelocateStorage(const std::wstring& folder) {
    utils::CAutoLock lock(g_relocationSection);
    CServerCore* core = CServerCore::Instance();
    if (!core->GetCurrentSyncList().empty() || core->GetServerState() == eServerSyncing) {
        return result::kRelocateWhileSyncing;
    }
    if (core->GetServerState() == eServerBusy) {
        return result::kServerBusy;
    }
    core->SetServerIsBusy(true);
    const int code = CMediaSyncFacade::Instance()->SetMainFolderPath(folder);
    core->SetServerIsBusy(false);
    return code;
}

}  // namespace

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
    // Saving the name alone sends the current folder back unchanged; that
    // must not be refused while a device syncs.
    if (preferences.storage != CMediaSyncFacade::Instance()->GetMainFolderPathWStr()) {
        code = RelocateStorage(preferences.storage);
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
