#pragma once
// The UDP reply to a device's discovery request: who this server is.

#include <string>

// A plain value; unsynchronised.
struct DiscoveryResponse {
    std::string serverId;
    std::wstring serverName;
};
