#pragma once
// The settings keys of the program, shared by the files that implement
// CSettingsManager and by MainFolderSetting.cpp (the storage folder in a
// settings file other than the process's own) and by nothing else: every
// other component reaches a key only through those.
//
// Namespace names keep to ASCII letters and digits and value names to ASCII
// letters, digits and '_' (the settings file carries nothing else in a
// name). A namespace path is given without a trailing '/': the store would
// read one as a child namespace with an empty name.

#include "foundation/ResultCodes.h"

namespace settings_keys {

// "Media": storage folder (and the folder last known to hold the storage
// marker), language, server name and identifier.
inline constexpr char STR_MEDIA_NS[] = "Media";
inline constexpr char STR_MAIN_FOLDER[] = "MainFolder";
inline constexpr char STR_MARKED_FOLDER[] = "MarkedFolder";
inline constexpr char STR_MARKED_MOUNT[] = "MarkedFolderMount";
inline constexpr char STR_INTERFACE_LANG[] = "InterfaceLanguage";
inline constexpr char STR_SERVER_NAME[] = "ServerName";
inline constexpr char STR_SERVER_ID[] = "ServerID";

// "Devices/DeviceN": one namespace per registered device.
inline constexpr char STR_DEVICES_NS[] = "Devices/";
inline constexpr char STR_DEVICES_LIST[] = "Devices";
inline constexpr char STR_DEVICE[] = "Device";
inline constexpr char STR_DEVICE_NAME[] = "DeviceName";
inline constexpr char STR_DEVICE_MAC[] = "DeviceMAC";
inline constexpr char STR_DEVICE_TYPE[] = "DeviceType";
inline constexpr char STR_DEVICE_OS[] = "DeviceOS";
inline constexpr char STR_SYNC_DATE[] = "SyncDate";
inline constexpr char STR_AUTH_DATE[] = "AuthDate";
inline constexpr char STR_TRANSFER_DATE[] = "TransferDate";
inline constexpr char STR_DISPLAY_WIDTH[] = "DisplWidth";
inline constexpr char STR_DISPLAY_HEIGHT[] = "DisplHeight";
inline constexpr char STR_SHOULD_BE_NOTIFIED[] = "ShouldBeNotified";
inline constexpr char STR_ALLOW_BROWSING[] = "AllowBrowsing";
inline constexpr char STR_SYNC_PRIORITY[] = "SyncPriority";
// Sub-namespaces of a device key (appended after a '/').
inline constexpr char STR_SAVESLIST_NS[] = "Saves";
inline constexpr char STR_DOWNLOADLIST_NS[] = "ResumeDownload";

// "HttpServer": the web administration server.
inline constexpr char g_strHttpSettingNameSpace[] = "HttpServer";
inline constexpr char g_strUseHttpSSL[] = "UseHttpSSL";
inline constexpr char g_strHttpPort[] = "HttpPort";
inline constexpr char g_strHttpsPort[] = "HttpsPort";
inline constexpr char g_strCertFilePath[] = "CertPath";
inline constexpr char g_strCertPassword[] = "CertPwd";
inline constexpr char g_strAdminUserName[] = "AdminName";
inline constexpr char g_strAdminPassword[] = "AdminPwd";
// The installation's own default password, kept apart from "AdminPwd",
// which the default login ignores.
inline constexpr char g_strDefaultAdminPassword[] = "DefaultAdminPwd";

// "Service": media sync switch and protocol port.
inline constexpr char g_Service[] = "Service";
inline constexpr char g_port[] = "Port";
inline constexpr char g_enable[] = "Enable";

// "ConnectionSettings": the proxy page.
inline constexpr char g_strConnectionNameSpace[] = "ConnectionSettings";
inline constexpr char g_strProxyUse[] = "ProxyUse";
inline constexpr char g_strProxyHost[] = "ProxyHost";
inline constexpr char g_strProxyPort[] = "ProxyPort";
inline constexpr char g_strProxyUseAuth[] = "ProxyUseAuth";
inline constexpr char g_strProxyUser[] = "ProxyUser";
inline constexpr char g_strProxyPassword[] = "ProxyPassword";

// Defaults of the table of keys.
inline constexpr int kDefaultDeviceType = 1;
inline constexpr int kDefaultDeviceOS = 1;
inline constexpr int kDefaultDisplayWidth = 300;
inline constexpr int kDefaultDisplayHeight = 500;
inline constexpr int kDefaultSyncPriority = 1;
inline constexpr int kDefaultHttpPort = 8084;
inline constexpr int kDefaultHttpsPort = 8085;
inline constexpr int kDefaultServicePort = 33600;

// A setter's outcome as the result code callers pass on: 0, or 1002 when
// the settings file could not be written.
inline int ResultOf(bool written) {
    return written ? result::kOk : result::kSettingsNotSaved;
}

}  // namespace settings_keys
