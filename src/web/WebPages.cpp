// The URI table, the status reply, and the handlers of the server, its
// settings and the web login.

#include "web/WebPages.h"

#include <cstring>

#include "foundation/ResultCodes.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSettingsManager.h"
#include "web/CHttpServer.h"
#include "web/FolderListing.h"
#include "web/ReplyText.h"
#include "web/WebPageHandlers.h"

namespace {

struct PageEntry {
    const char* uri;
    PageHandler handler;
};

const PageEntry kPages[] = {
    {"/ajax_get_msettings", &web_pages::sendMediaSettings},
    {"/ajax_load_subdirs", &web_pages::sendSubfolders},
    {"/ajax_load_files", &web_pages::sendFiles},
    {"/ajax_mediasync_control", &web_pages::handleMediaSyncControl},
    {"/ajax_change_language", &web_pages::handleChangeLanguage},
    {"/ajax_change_servername", &web_pages::handleChangeServerName},
    {"/ajax_get_logical_drives", &web_pages::sendLogicalDrives},
    {"/ajax_change_mainfolder", &web_pages::handleChangeMainFolder},
    {"/ajax_change_dsettings", &web_pages::handleChangeDevicesSettings},
    {"/ajax_get_devinfo", &web_pages::sendDevicesInfo},
    {"/ajax_change_iconnsett", &web_pages::handleChangeIConnSettings},
    {"/ajax_get_iconnsett", &web_pages::sendIConnSettings},
    {"/ajax_get_defaults", &web_pages::sendDefaults},
    {"/ajax_get_authinfo", &web_pages::sendAuthInfo},
    {"/ajax_change_auth", &web_pages::handleChangeAuthInfo},
    {"/ajax_unlink_device", &web_pages::handleUnlinkDevice},
    {"/ajax_check_updates", &web_pages::handleCheckUpdates},
    {"/ajax_recreate_mainfolder", &web_pages::handleRecreateStorage},
};

// The languages the pages offer, and the version they show.
const char* const kLanguages = "en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW";
const char* const kApplicationVersion = "2.2.42";

std::string Code(int code) { return std::to_string(code); }

}  // namespace

PageHandler FindPageHandler(const std::string& uri) {
    for (const PageEntry& page : kPages) {
        if (uri == page.uri) {
            return page.handler;
        }
    }
    return nullptr;
}

std::string sendStatusInfo() {
    CServerCore* core = CServerCore::Instance();
    // Lost storage is noticed at a handshake, and so is its return; the
    // site asks every few seconds, so a user who has mounted the disk again
    // (or renamed the folder back) sees it served without waiting for a
    // phone. One stat of the storage folder and its marker, only while it
    // is lost.
    if (core->GetServerState() == eServerStorageLost) {
        core->CheckStorageFolder();
    }
    std::string text = "[{'bMediaSyncStarted':'";
    text += core->GetServiceConfig().enable != 0 ? "true" : "false";
    text += "','ServerState':'" + std::to_string(static_cast<int>(core->GetServerState())) + "'";
    // How many addresses may not pair now after wrong PINs, and whether
    // pairing is paused; the addresses themselves are for the terminal and
    // the log, not for a page anyone may ask.
    text += ",'PinLockouts':'" + std::to_string(core->PinLockedOutAddresses().size()) + "'";
    text += ",'PairingPaused':'" + std::string(core->IsPairingPaused() ? "1" : "0") + "'";
    const std::vector<std::wstring> syncing = core->GetCurrentSyncList();
    if (!syncing.empty()) {
        text += ", 'Devices':[";
        for (size_t i = 0; i < syncing.size(); ++i) {
            text += (i == 0 ? "'" : ",'") + EscapeReplyValue(ReplyUtf8(syncing[i])) + "'";
        }
        text += "]";
    }
    return text + "}]";
}

namespace web_pages {

std::string sendMediaSettings(const ParamMap&, const WebPageContext&) {
    std::wstring folder = CMediaSyncFacade::Instance()->GetMainFolderPathWStr();
    for (wchar_t& c : folder) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    CReplyRecord record;
    record.Add("MainFolder", folder)
        .Add("InterfaceLanguage", CSettingsManager::RetrieveInterfaceLanguage())
        .Add("ServerName", CServerCore::Instance()->GetServerName());
    return ReplyList({record});
}

std::string handleMediaSyncControl(const ParamMap& params, const WebPageContext&) {
    CServerCore* core = CServerCore::Instance();
    const int code = core->EnableMediaSync(getAndDecodeParam(params, "SetMediaSyncEnabled") == L"TRUE");
    CReplyRecord record;
    record.Add("Result", Code(code))
        .Add("State", std::to_string(static_cast<int>(core->GetServerState())));
    return ReplyList({record});
}

std::string handleChangeLanguage(const ParamMap& params, const WebPageContext&) {
    return Code(CMediaSyncFacade::Instance()->SetInterfaceLanguage(
        getAndDecodeParamStr(params, "InterfaceLanguage")));
}

std::string handleChangeServerName(const ParamMap& params, const WebPageContext&) {
    const std::wstring name = getAndDecodeParam(params, "newname");
    if (name.empty()) {
        return Code(result::kOk);
    }
    return Code(CServerCore::Instance()->SetServerName(name));
}

std::string sendLogicalDrives(const ParamMap&, const WebPageContext&) {
    std::vector<CReplyRecord> records;
    for (const std::string& drive : GetListOfFixedDrives()) {
        records.emplace_back();
        records.back().Add("DriveLetter", drive);
    }
    return ReplyList(records);
}

std::string sendDefaults(const ParamMap&, const WebPageContext&) {
    CReplyRecord record;
    record.Add("Languages", kLanguages)
        .Add("Version", std::string(kApplicationVersion) + "(pr. " +
                            std::to_string(kProtocolVersionMajor) + "." +
                            std::to_string(kProtocolVersionMinor) + ")")
        .Add("State", std::to_string(static_cast<int>(CServerCore::Instance()->GetServerState())))
        .Add("OS", "MAC")
        // While the login made for this installation is in force, every page
        // asks for one of the user's own.
        .Add("GeneratedLogin", CSettingsManager::UsesDefaultAdminLogin() ? "1" : "0");
    return ReplyList({record});
}

std::string sendAuthInfo(const ParamMap&, const WebPageContext& context) {
    // Every load of the PIN page makes a new PIN, so what it shows is what
    // pairs now.
    CReplyRecord record;
    record.Add("Login", context.server.GetLoginName())
        .Add("Password", "")
        .Add("PIN", CServerCore::Instance()->UpdatePINCode());
    return ReplyList({record});
}

std::string handleChangeAuthInfo(const ParamMap& params, const WebPageContext& context) {
    const std::wstring name = getAndDecodeParam(params, "Login");
    const std::wstring password = getAndDecodeParam(params, "Password");
    const int code = context.server.ChangeLogin(name, password, context.sessionId);
    if (code == result::kOk) {
        // The core restarts and saves the site with the options it holds.
        CServerCore::Instance()->NoteWebLoginChanged(name, password);
    }
    return Code(code);
}

std::string handleCheckUpdates(const ParamMap&, const WebPageContext&) {
    EventDispatcher::Instance()->SendNeedToCheckUpdates();
    return Code(result::kOk);
}

}  // namespace web_pages
