/*
 * Turns the executable's arguments into AppOptions, or, for the "send" command, into SendOptions.
 * Both parsers stop at the first bad argument and return nullopt with a message in `error`.
 * ParsePort checks each number before it is stored.
 */
#include "app/CommandLine.h"

#include <cstring>

namespace {

// At most five digits, so the value cannot overflow before the range check: "70000" passes the
// length test but fails above 65535, "0" fails, and "+80" fails on its sign. `port` stays
// unchanged on any failure.
bool ParsePort(const char* text, unsigned& port) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

}  // namespace

std::optional<AppOptions> ParseCommandLine(int argc, const char* const* argv,
                                           std::string& error) {
    AppOptions options;
    // Starts at 1 to skip the program's name.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port") {
            // A trailing "--port" with no value fails the bounds check; on success, ++i skips past
            // the number just read.
            if (i + 1 >= argc || !ParsePort(argv[i + 1], options.port)) {
                error = "--port needs a port number from 1 to 65535";
                return std::nullopt;
            }
            ++i;
        } else if (argument == "--web-port") {
            if (i + 1 >= argc || !ParsePort(argv[i + 1], options.webPort)) {
                error = "--web-port needs a port number from 1 to 65535";
                return std::nullopt;
            }
            ++i;
        } else if (argument == "--loopback") {
            options.loopbackOnly = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else {
            error = "unknown option " + argument;
            return std::nullopt;
        }
    }
    return options;
}

bool IsSendCommand(int argc, const char* const* argv) {
    return argc >= 2 && std::string(argv[1]) == "send";
}

std::optional<SendOptions> ParseSendCommand(int argc, const char* const* argv,
                                            std::string& error) {
    SendOptions options;
    bool onlyPaths = false;
    // Starts at 2, past the program's name and "send".
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (onlyPaths) {
            options.paths.push_back(argument);
        } else if (argument == "--") {
            onlyPaths = true;
        } else if (argument == "--device") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "--device needs a device's name or MAC";
                return std::nullopt;
            }
            options.devices.push_back(argv[++i]);
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option " + argument;
            return std::nullopt;
        } else {
            options.paths.push_back(argument);
        }
    }
    // No devices and no paths is accepted.
    if (!options.devices.empty() && options.paths.empty()) {
        error = "send needs at least one file or folder";
        return std::nullopt;
    }
    return options;
}
