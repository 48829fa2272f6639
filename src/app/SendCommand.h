#pragma once
// "vortan-sync send": what the menu's "Send to device" does, from a shell.
// It writes one task file for the running server to pick up; it takes no
// instance lock and starts no server.

#include "app/CommandLine.h"
#include "platform/IAlerts.h"
#include "platform/ILocalizer.h"
#include "platform/ISystemLog.h"

// Makes every path absolute (against the working folder) and refuses the
// whole task, before anything is written, when one does not exist; reads
// the registered devices and names on standard error every MAC that is not
// one of them; then queues the items for the known devices through the
// bridge. Returns the process's exit status: 0 when a task file was
// written, 1 otherwise (the reason on standard error).
int RunSendCommand(const SendOptions& options, platform::IAlerts& alerts,
                   const platform::ILocalizer& localizer, platform::ISystemLog& systemLog);
