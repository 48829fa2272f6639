#pragma once
// The executable's options.

#include <optional>
#include <string>

// Plain value.
struct AppOptions {
    // Service port to use instead of the configured one; 0 keeps it.
    unsigned port = 0;
    // Web site port to use instead of the configured one; 0 keeps it.
    unsigned webPort = 0;
    // Listen on 127.0.0.1 only (tests, or a server meant for this computer),
    // the web site too.
    bool loopbackOnly = false;
};

// Reads "--port N", "--web-port N" (each 1 to 65535) and "--loopback". Unknown options, a
// missing or malformed number: nullopt, with the reason in `error`.
std::optional<AppOptions> ParseCommandLine(int argc, const char* const* argv,
                                           std::string& error);
