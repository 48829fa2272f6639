#pragma once
// What the executable sets up around the shell: the web site the core
// starts, and what it tells whoever started it once the server runs (the
// service port, the web site's address and the PIN new devices must enter).
// Everything else goes to the server log.

#include <cstdint>
#include <string>

#include "app/CommandLine.h"

class IWebSite;

// The process's one web site, listening where `options` say (127.0.0.1
// only with --loopback; --web-port for this run). Lives for the process.
IWebSite& ConfigureWebSite(const AppOptions& options);

// Waits up to `listenerWaitMs` for the listener, then writes "Port: N" (or
// why there is none; after a line saying so when the port wanted was taken,
// `portGiven` telling whether that one came with --port), "Web site: ADDRESS" (or why it did not start) and
// "PIN: NNNN", and again "PIN: NNNN" after every new PIN (the web page makes
// one each time it shows it) until StopReportingToConsole.
void ReportStartToConsole(uint32_t listenerWaitMs, bool portGiven);
void StopReportingToConsole();

// `failure` (why the site did not start) with what to do about it where
// that is plain: a port another program holds.
std::string WebFailureWithAdvice(const std::string& failure);
// The line that goes before "Port: N" when the listener fell back from the
// port it wanted (`override`: that one was given for this run); empty when
// it got it.
std::string PortFallbackLine(unsigned wanted, unsigned bound, bool override);
