#pragma once
// "vortan-sync send": what the menu's "Send to device" does, from a shell.
// It writes one task file for the running server to pick up; it takes no
// instance lock and starts no server.

#include "app/CommandLine.h"
#include "platform/IAlerts.h"
#include "platform/ILocalizer.h"
#include "platform/ISystemLog.h"

// Reads the registered devices; without a device named, lists them (name
// and MAC) on standard output and returns 0 (2 when items were given: they
// are not queued). Otherwise makes every path absolute (against the working
// folder) and refuses the whole task, before anything is written, when one
// does not exist; takes each given device by its MAC in any letter case, or
// else by its name, and names on standard error every one that is not
// paired; then queues the items for the known devices through the bridge
// and says what the running server does with them. Returns the process's
// exit status: 0 when a task file was written, 1 otherwise (the reason on
// standard error).
int RunSendCommand(const SendOptions& options, platform::IAlerts& alerts,
                   const platform::ILocalizer& localizer, platform::ISystemLog& systemLog);
