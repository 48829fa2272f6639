#pragma once
// What the executable does before the server runs: the application folder,
// the log, the settings and the digest cache, the web login, then the
// server itself.

#include "app/CommandLine.h"

class IEventHandler;

// Registers `handler` as the event receiver (it must outlive the server),
// makes the application folder (mode 0777), points the log into it, loads
// "config.cfg" and "hashes.cfg", makes sure the default administrator
// password exists (shown once on standard output when it is new), applies
// `options`, registers the web site and runs the server core, which starts
// the site (CServerCore::GetWebStartResult tells how that went). False (with a line on standard
// error) when the application folder cannot be made or the core does not
// run.
bool StartApplication(const AppOptions& options, IEventHandler& handler);
