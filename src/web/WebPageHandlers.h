#pragma once
// The page handlers, one per URI of FindPageHandler's table. Internal to
// the web library; each returns its reply body.

#include <string>

#include "web/WebPages.h"

namespace web_pages {

// Server, settings and login (WebPages.cpp).
std::string sendMediaSettings(const ParamMap& params, const WebPageContext& context);
std::string handleMediaSyncControl(const ParamMap& params, const WebPageContext& context);
std::string handleChangeLanguage(const ParamMap& params, const WebPageContext& context);
std::string handleChangeServerName(const ParamMap& params, const WebPageContext& context);
std::string sendLogicalDrives(const ParamMap& params, const WebPageContext& context);
std::string sendDefaults(const ParamMap& params, const WebPageContext& context);
std::string sendAuthInfo(const ParamMap& params, const WebPageContext& context);
std::string handleChangeAuthInfo(const ParamMap& params, const WebPageContext& context);
std::string handleCheckUpdates(const ParamMap& params, const WebPageContext& context);

// Storage folder and the folder picker (WebPagesStorage.cpp).
std::string sendSubfolders(const ParamMap& params, const WebPageContext& context);
std::string sendFiles(const ParamMap& params, const WebPageContext& context);
std::string handleChangeMainFolder(const ParamMap& params, const WebPageContext& context);
std::string handleRecreateStorage(const ParamMap& params, const WebPageContext& context);

// Devices and proxy settings (WebPagesDevices.cpp).
std::string sendDevicesInfo(const ParamMap& params, const WebPageContext& context);
std::string handleChangeDevicesSettings(const ParamMap& params, const WebPageContext& context);
std::string handleUnlinkDevice(const ParamMap& params, const WebPageContext& context);
std::string handleChangeIConnSettings(const ParamMap& params, const WebPageContext& context);
std::string sendIConnSettings(const ParamMap& params, const WebPageContext& context);

}  // namespace web_pages
