#pragma once
// Names of the protocol's command ids, for the log line written as each
// request is framed.

#include <string>

// Stateless id-to-name lookup. Immutable: safe from any thread; the one
// instance is a function-local static built on first use.
class VRCommandNames {
public:
    static VRCommandNames& Instance();

    // The enumerator name of `command` ("eGetMediaFile" for 1502), or
    // "Unknown command" for any value that is not a command id.
    std::string GetCommandName(int command) const;

private:
    VRCommandNames() = default;
};
