#pragma once
// The header in front of a file's raw bytes on the wire: how many bytes
// follow and the whole file's digest.

#include <string>

// A plain value; unsynchronised.
struct CTransferInfo {
    CTransferInfo() = default;
    CTransferInfo(const unsigned long long& packetSize, const std::string& hash)
        : packetSize(packetSize), hash(hash) {}

    // Raw bytes that follow the message.
    unsigned long long packetSize = 0;
    // SHA-256 of the whole file, 64 lower-case hex digits. From a device,
    // "0" means the digest comes later with the end-of-transfer command.
    std::string hash;
};
