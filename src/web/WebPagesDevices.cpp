// The handlers of the device page and of the proxy settings.

#include "foundation/ResultCodes.h"
#include "server/CServerCore.h"
#include "store/CMediaSyncFacade.h"
#include "store/SyncDefaults.h"
#include "web/ReplyText.h"
#include "web/WebPageHandlers.h"

namespace {

const char* Flag(bool on) { return on ? "1" : "0"; }

// What the page shows for a device that never synced.
const char* const kNeverSynced = "Never";

}  // namespace

namespace web_pages {

std::string sendDevicesInfo(const ParamMap&, const WebPageContext&) {
    std::vector<CReplyRecord> records;
    for (const CSyncDevice& device : CMediaSyncFacade::Instance()->GetDevicesInfo()) {
        const std::string lastSync = device.GetLastSyncDateWeb();
        // A device whose files arrived but whose sync never completed is
        // shown by its last file, not as never synced.
        const std::string lastFile = device.lastTransfer.IsValid()
                                         ? device.lastTransfer.ToStr(CSyncDate::WebMask, false)
                                         : std::string();
        records.emplace_back();
        records.back()
            .Add("deviceName", device.name)
            .Add("lastSyncDate", lastSync == strUnknownDateWeb ? kNeverSynced : lastSync)
            .Add("lastFileDate", lastFile == strUnknownDateWeb ? std::string() : lastFile)
            .Add("shouldBeNotified", Flag(device.shouldBeNotified))
            .Add("allowBrowsing", Flag(device.allowBrowsing))
            .Add("MAC", device.mac)
            .Add("DeviceType", std::to_string(static_cast<int>(device.type)))
            .Add("DeviceOS", std::to_string(static_cast<int>(device.os)));
    }
    return ReplyList(records);
}

std::string handleChangeDevicesSettings(const ParamMap& params, const WebPageContext&) {
    const std::string mac = getAndDecodeParamStr(params, "mac");
    ParamMap rest = params;
    rest.erase("mac");
    if (rest.empty()) {
        return std::string();
    }
    // The first parameter left, in the map's order, is the property.
    const std::string property = decodeURLString(rest.begin()->first);
    const std::string value = decodeURLString(rest.begin()->second);
    if (mac.empty() || property.empty() || value.empty()) {
        return std::string();
    }
    return std::to_string(
        CMediaSyncFacade::Instance()->SetDeviceProperty(mac, property, value == "1" ? 1 : 0));
}

std::string handleUnlinkDevice(const ParamMap& params, const WebPageContext&) {
    const eServerState state = CServerCore::Instance()->GetServerState();
    if (state == eServerSyncing || state == eServerBusy) {
        return std::to_string(result::kServerBusy);
    }
    if (params.empty()) {
        return std::string();
    }
    // One parameter: the device's MAC as its name, "TRUE" as its value to
    // delete the device's files rather than move them aside.
    const std::string mac = decodeURLString(params.begin()->first);
    const bool deleteFiles = params.begin()->second == "TRUE";
    const int code = CMediaSyncFacade::Instance()->UnlinkDevice(mac, deleteFiles);
    if (code == result::kOk) {
        CServerCore::Instance()->NoteDeviceUnlinked(mac);
    }
    return std::to_string(code);
}

std::string handleChangeIConnSettings(const ParamMap& params, const WebPageContext&) {
    CDataIConnOptions options;
    options.useProxy = getAndDecodeParam(params, "UseProxy") == L"TRUE";
    options.host = getAndDecodeParam(params, "HostAddress");
    bool isNumber = false;
    const int port = strToInt(getAndDecodeParamStr(params, "HostPort"), &isNumber);
    // A proxy in use needs a TCP port; a proxy switched off may keep 0.
    const int lowest = options.useProxy ? 1 : 0;
    if (!isNumber || port < lowest || port > 65535) {
        return "Invalid number of Host Port";
    }
    options.port = port;
    options.useAuth = getAndDecodeParam(params, "EnableAuth") == L"TRUE";
    options.userName = getAndDecodeParam(params, "ProxyUserName");
    options.password = getAndDecodeParam(params, "ProxyPassword");
    return std::to_string(CMediaSyncFacade::Instance()->SetIConnOptions(options));
}

std::string sendIConnSettings(const ParamMap&, const WebPageContext&) {
    const CDataIConnOptions options = CMediaSyncFacade::Instance()->GetIConnOptions();
    CReplyRecord record;
    // The stored password is never sent back.
    record.Add("UseProxy", Flag(options.useProxy))
        .Add("HostAddress", options.host)
        .Add("HostPort", std::to_string(options.port))
        .Add("EnableAuth", Flag(options.useAuth))
        .Add("ProxyUserName", options.userName)
        .Add("ProxyPassword", "");
    return ReplyList({record});
}

}  // namespace web_pages
