// vortan-sync: the media sync server as a plain process. It starts the
// server, prints the web site's address and the PIN that new devices must
// enter (again whenever it changes), and runs until it is sent SIGINT or
// SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <string>

#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "app/ConsoleOutput.h"
#include "app/ServerEventLogger.h"
#include "server/CServerCore.h"

namespace {

// How long to wait for the listener before reporting where it stands.
constexpr uint32_t kListenerStartWaitMs = 10000;

}  // namespace

int main(int argc, char** argv) {
    // Block the stop signals before any thread exists, so every thread
    // inherits the mask and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        WriteConsoleError("Signals could not be blocked");
        return 1;
    }

    std::string error;
    const std::optional<AppOptions> options = ParseCommandLine(argc, argv, error);
    if (!options) {
        WriteConsoleError("vortan-sync: " + error);
        WriteConsoleError("usage: vortan-sync [--port N] [--web-port N] [--loopback]");
        return 2;
    }

    CServerEventLogger eventLogger;
    if (!StartApplication(*options, eventLogger)) {
        return 1;
    }
    CServerCore* core = CServerCore::Instance();
    if (core->WaitForListener(kListenerStartWaitMs)) {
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
    // Now and after every change: the web page makes a new PIN each time it
    // shows one, so the terminal must follow or it would show a stale PIN.
    core->SetPinObserver([](const std::string& pin) { WriteConsoleLine("PIN: " + pin); });

    int received = 0;
    if (sigwait(&stopSignals, &received) != 0) {
        WriteConsoleError("Waiting for a stop signal failed; stopping now");
    }
    // An orderly end: no new connections, then every open one is closed
    // before the process tears its objects down.
    core->SetPinObserver(nullptr);
    core->StopHttpServer();
    core->StopListener();
    core->StopServer();
    return 0;
}
