// vortan-sync: the media sync server with its shell. Where a display is
// present (and --headless is not given) the shell is the desktop one: a
// status icon with its menu, windows, alerts and notifications. Otherwise
// the same logic runs headless, reporting on standard error, until SIGINT
// or SIGTERM. "vortan-sync send" queues files for devices instead.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppIdentity.h"
#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "app/ConsoleOutput.h"
#include "app/OldVortanTools.h"
#include "app/SendCommand.h"
#include "app/ServiceHandler.h"
#include "app/ServiceLibWrapper.h"
#include "app/StopSignals.h"
#include "foundation/MemoryRelease.h"
#include "platform/headless/HeadlessBackend.h"
#include "server/CServerCore.h"
#ifdef VORTAN_HAVE_DESKTOP
#include "platform/gtk/GtkBackend.h"
#endif

namespace {

// The allocator's heaps for the whole process. The web site keeps hundreds
// of mostly idle workers, which would otherwise pin a heap each; device
// connections (at most fifteen at once) then took the heaps in turn, and
// every round of them left its freed buffers in other heaps, so the process
// grew round after round (by about 25 MiB a round of fifteen phones). A few
// heaps suffice for threads that spend their time on sockets and disks.
constexpr int kAllocatorHeaps = 4;

// How long to wait for the listener before reporting where it stands.
constexpr uint32_t kListenerStartWaitMs = 10000;

constexpr const char* kUsage =
    "usage: vortan-sync [--port N] [--web-port N] [--loopback] [--headless]\n"
    "       vortan-sync send --device NAME|MAC [--device NAME|MAC...] PATH...\n"
    "       vortan-sync send    (lists the paired devices)";

bool DisplayPresent() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

int RunShell(const platform::PlatformServices& services, const AppOptions& options,
             platform::CHeadlessBackend* headless) {
    AppDelegate::RegisterDefaults(*services.userDefaults);
    // The server's receiver for the rest of the process: connection threads
    // end by themselves and may still raise an event after this returns.
    ServiceHandler& handler = ServiceHandler::ForProcess(services, kAppName);
    ServiceLibWrapper bridge(handler, *services.alerts, *services.localizer, *services.systemLog,
                             options);
    bridge.SetWebSite(&ConfigureWebSite(options));
    bridge.SetInstanceLock(services.instanceLock);
    bridge.SetMainQueue(services.queue);
    platform::ISystemLog* systemLog = services.systemLog;
    const std::unique_ptr<IPreviousVersion> previousVersion =
        MakeOldVortanTools([systemLog](const std::string& line) { systemLog->Write(line); });
    AppDelegate delegate(services, bridge, *previousVersion);
    handler.SetPresenter(&delegate);

    if (!delegate.ApplicationDidFinishLaunching()) {
        handler.Detach();
        return 1;
    }
    if (headless != nullptr) {
        headless->OnServerLogReady();
    }
    ReportStartToConsole(kListenerStartWaitMs, options.port != 0);

    {
        CStopSignalWaiter stopSignals;
        platform::IMainQueue* queue = services.queue;
        if (!stopSignals.Start([queue] { queue->Quit(); })) {
            WriteConsoleError("Stop signals cannot be waited for; stop the process with SIGKILL");
        }
        queue->Run();
    }
    delegate.ApplicationWillTerminate();
    // A storage move under way finishes first: cut off, it would leave a
    // half copy beside the storage.
    bridge.WaitForLongJobs();
    StopReportingToConsole();
    // An orderly end: the site and its sessions, no new connections, then
    // every open one is closed before the process tears its objects down.
    CServerCore* core = CServerCore::Instance();
    core->StopHttpServer();
    core->StopListener();
    core->StopServer();
    // The delegate, the bridge and the services go next; events of threads
    // still ending only reach the log from here on.
    handler.Detach();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, as the cap requires.
    LimitAllocatorHeaps(kAllocatorHeaps);
    // Before any thread allocates: large messages of many connections must
    // not leave their memory held by every connection thread's heap.
    BoundRetainedFreeMemory();
    // Before any thread exists, so every thread inherits the mask and only
    // the waiter receives the stop signals.
    if (!BlockStopSignals()) {
        WriteConsoleError("Signals could not be blocked");
        return 1;
    }

    std::string error;
    if (IsSendCommand(argc, argv)) {
        const std::optional<SendOptions> send = ParseSendCommand(argc, argv, error);
        if (!send) {
            WriteConsoleError("vortan-sync send: " + error);
            WriteConsoleError(kUsage);
            return 2;
        }
        platform::CHeadlessBackend headless;
        const platform::PlatformServices& services = headless.Services();
        return RunSendCommand(*send, *services.alerts, *services.localizer, *services.systemLog);
    }

    const std::optional<AppOptions> options = ParseCommandLine(argc, argv, error);
    if (!options) {
        WriteConsoleError("vortan-sync: " + error);
        WriteConsoleError(kUsage);
        return 2;
    }

#ifdef VORTAN_HAVE_DESKTOP
    if (!options->headless && DisplayPresent()) {
        std::unique_ptr<platform::CGtkBackend> desktop = platform::CGtkBackend::Create(argc, argv);
        if (desktop) {
            return RunShell(desktop->Services(), *options, nullptr);
        }
        WriteConsoleError("The display cannot be opened; running headless");
    }
#else
    (void)DisplayPresent;
#endif
    platform::CHeadlessBackend headless;
    return RunShell(headless.Services(), *options, &headless);
}
