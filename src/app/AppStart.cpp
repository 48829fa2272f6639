#include "app/AppStart.h"

#include "app/ConsoleOutput.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "web/CHttpServer.h"
#include "web/CWebSite.h"

bool StartApplication(const AppOptions& options, IEventHandler& handler) {
    EventDispatcher::Instance()->setHandler(&handler);

    const std::string folder = ApplicationFolder();
    if (!CFileSurveyor::CreateDirectories(CFileSurveyor::path(folder))) {
        WriteConsoleError("Application folder " + folder + " could not be created");
        return false;
    }
    // Nothing reaches the server log before this line.
    CVRLog::SetLogFileName(GenerateLocalFileFullName("VOZorerAvodAra.log"));
    // A missing or unreadable file leaves the defaults; both log why.
    (void)CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg")));
    (void)CFileHashes::Initialize(utf8_to_utf16(GenerateLocalFileFullName("hashes.cfg")));

    bool created = false;
    const std::wstring password = CSettingsManager::EnsureDefaultAdminPassword(created);
    if (created) {
        // Shown once, to whoever installed the server; never logged.
        WriteConsoleLine("Web administration login: admin / " + utf16_to_utf8(password));
    }

    CServerCore* core = CServerCore::Instance();
    core->SetServicePortOverride(options.port);
    core->SetListenOnLoopbackOnly(options.loopbackOnly);
    // The web site is started by the core with the options it reads; the
    // command line only narrows where it listens.
    CHttpServer* web = CHttpServer::Instance();
    web->SetListenAddress(options.loopbackOnly ? "127.0.0.1" : "");
    web->SetPortOverride(options.webPort);
    static CWebSite site(*web);
    core->SetWebSite(&site);
    if (!core->Run()) {
        WriteConsoleError("The server could not start; see the log");
        return false;
    }
    return true;
}
