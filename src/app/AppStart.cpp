#include "app/AppStart.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/ConsoleOutput.h"
#include "server/CServerCore.h"
#include "web/CHttpServer.h"
#include "web/CWebSite.h"

std::string WebFailureWithAdvice(const std::string& failure) {
    if (failure.find(std::strerror(EADDRINUSE)) == std::string::npos) {
        return failure;
    }
    return failure +
           "; another program has the site's port: start with --web-port N (a free port, for "
           "this run), or set {HttpPort} in the [HttpServer] section of config.cfg while the "
           "server is stopped";
}

std::string PortFallbackLine(unsigned wanted, unsigned bound, bool override) {
    if (wanted == 0 || bound == 0 || wanted == bound) {
        return std::string();
    }
    return "Port " + std::to_string(wanted) + " is taken: phones connect on " +
           std::to_string(bound) + " instead" +
           (override ? " (for this run)" : " (the next start tries it first)");
}

IWebSite& ConfigureWebSite(const AppOptions& options) {
    // The core starts the site with the options it reads; the command line
    // only narrows where it listens.
    CHttpServer* web = CHttpServer::Instance();
    web->SetListenAddress(options.loopbackOnly ? "127.0.0.1" : "");
    web->SetPortOverride(options.webPort);
    static CWebSite site(*web);
    return site;
}

void ReportStartToConsole(uint32_t listenerWaitMs, bool portGiven) {
    CServerCore* core = CServerCore::Instance();
    if (core->WaitForListener(listenerWaitMs)) {
        const std::string fellBack =
            PortFallbackLine(core->GetWantedPort(), core->GetBoundPort(), portGiven);
        if (!fellBack.empty()) {
            WriteConsoleError(fellBack);
        }
        WriteConsoleLine("Port: " + std::to_string(core->GetBoundPort()));
    } else {
        WriteConsoleError("No port could be bound; devices cannot connect (see the log)");
    }
    const WebStartResult web = core->GetWebStartResult();
    if (web.started) {
        WriteConsoleLine("Web site: " + web.address);
    } else {
        WriteConsoleError("Web site not started: " + WebFailureWithAdvice(web.failure) +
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
