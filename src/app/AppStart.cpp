#include "app/AppStart.h"

#include <string>

#include "app/ConsoleOutput.h"
#include "server/CServerCore.h"

void ReportStartToConsole(uint32_t listenerWaitMs) {
    CServerCore* core = CServerCore::Instance();
    if (core->WaitForListener(listenerWaitMs)) {
        WriteConsoleLine("Port: " + std::to_string(core->GetBoundPort()));
    } else {
        WriteConsoleError("No port could be bound; devices cannot connect (see the log)");
    }
    WriteConsoleLine("PIN: " + core->GetPINCode());
}
