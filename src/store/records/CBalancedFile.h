#pragma once
// One entry of the Sync Folder exchange: a file relative to the Sync
// Folder, and for a stored file its size, digest and full path. An entry
// made from a device's list has none of the three.

#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "store/CMediaFile.h"

// A plain value; unsynchronised.
struct CBalancedFile {
    CBalancedFile() = default;
    CBalancedFile(const boost::filesystem::path& path, const std::string& date, const int& type,
                  const unsigned long long& offset, const unsigned long long& fileSize,
                  const std::string& hash, const boost::filesystem::path& fullPath)
        : file(path, date, type, offset), fileSize(fileSize), hash(hash), fullPath(fullPath) {}
    // An entry from a device's list: size 0, no digest, no stored file.
    explicit CBalancedFile(const CMediaFile& deviceFile) : file(deviceFile) {}
    explicit CBalancedFile(CMediaFile&& deviceFile) : file(std::move(deviceFile)) {}

    CMediaFile file;
    unsigned long long fileSize = 0;
    std::string hash;
    boost::filesystem::path fullPath;
};
