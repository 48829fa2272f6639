#pragma once
// The executable's options.

#include <optional>
#include <string>
#include <vector>

// Plain value.
struct AppOptions {
    // Service port to use instead of the configured one; 0 keeps it.
    unsigned port = 0;
    // Web site port to use instead of the configured one; 0 keeps it.
    unsigned webPort = 0;
    // Listen on 127.0.0.1 only (tests, or a server meant for this computer),
    // the web site too.
    bool loopbackOnly = false;
    // No desktop shell even where a display is present.
    bool headless = false;
};

// What "vortan-sync send" queues. Plain value.
struct SendOptions {
    // Each a paired device's MAC (in any letter case) or its name, in the
    // order given. None: the paired devices are listed instead.
    std::vector<std::string> devices;
    // As given (relative ones are made absolute later); at least one when a
    // device is named.
    std::vector<std::string> paths;
};

// Reads "--port N", "--web-port N" (each 1 to 65535), "--loopback" and
// "--headless". Unknown options, a missing or malformed number: nullopt,
// with the reason in `error`.
std::optional<AppOptions> ParseCommandLine(int argc, const char* const* argv,
                                           std::string& error);

// True when the command line asks for "send" (its first argument).
bool IsSendCommand(int argc, const char* const* argv);

// Reads "send [--device DEVICE...] [--] [PATH...]": nullopt, with the
// reason in `error`, for a device without a path, a "--device" without its
// value, or an unknown option before "--".
std::optional<SendOptions> ParseSendCommand(int argc, const char* const* argv,
                                            std::string& error);
