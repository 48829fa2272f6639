#pragma once
// One upload from a device: the file as the device names it and the header
// of the raw bytes that follow the message.

#include <string>

#include <boost/filesystem/path.hpp>

#include "store/CMediaFile.h"
#include "store/CTransferInfo.h"

// A plain value; unsynchronised. Parsers fill the fields directly.
struct CTransferMediaFileInfo {
    CTransferMediaFileInfo() = default;
    // A negative size cannot describe bytes on the wire, so it gives 0
    // rather than a size near 2^64.
    CTransferMediaFileInfo(const int& packetSize, const boost::filesystem::path& path,
                           const std::string& date, const std::string& hash, const int& type,
                           const unsigned long long& offset)
        : file(path, date, type, offset),
          info(packetSize < 0 ? 0ULL : static_cast<unsigned long long>(packetSize), hash) {}

    CMediaFile file;
    CTransferInfo info;
};
