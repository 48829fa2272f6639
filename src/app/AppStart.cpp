#include "app/AppStart.h"

#include <string>

#include "app/ConsoleOutput.h"
#include "server/CServerCore.h"
#include "web/CHttpServer.h"
#include "web/CWebSite.h"

IWebSite& ConfigureWebSite(const AppOptions& options) {
    // The core starts the site with the options it reads; the command line
    // only narrows where it listens.
    CHttpServer* web = CHttpServer::Instance();
    web->SetListenAddress(options.loopbackOnly ? "127.0.0.1" : "");
    web->SetPortOverride(options.webPort);
    static CWebSite site(*web);
    return site;
}

void ReportStartToConsole(uint32_t listenerWaitMs) {
    CServerCore* core = CServerCore::Instance();
    if (core->WaitForListener(listenerWaitMs)) {
        WriteConsoleLine("Port: " + std::to_string(core->GetBoundPort()));
    } else {
        WriteConsoleError("No port could be bound; devices cannot connect (see the log)");
    }
    const WebStartResult web = core->GetWebStartResult();
    if (web.started) {
        WriteConsoleLine("Web site: " + web.address);
    } else {
        WriteConsoleError("Web site not started: " + web.failure +
                          " (devices can still connect; see the log)");
    }
    // Now and after every change, so the terminal never shows a stale PIN.
    core->SetPinObserver([](const std::string& pin) { WriteConsoleLine("PIN: " + pin); });
    // A phone refused after wrong PINs is told so; the person at the server
    // sees it beside the PIN.
    core->SetPairingRefusalObserver([](const std::string& line) { WriteConsoleLine(line); });
}

void StopReportingToConsole() {
    CServerCore::Instance()->SetPinObserver(nullptr);
    CServerCore::Instance()->SetPairingRefusalObserver(nullptr);
}
