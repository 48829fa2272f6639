#pragma once
// One entry of a browse list, and the record of a file request: the file
// (path relative to its category folder), whose folder it lies in, its size
// and digest, and whether it is new to the listing device.

#include <string>

#include <boost/filesystem/path.hpp>

#include "store/CMediaFile.h"

// A plain value; unsynchronised.
struct CMediaFileExt {
    CMediaFileExt() = default;
    CMediaFileExt(const boost::filesystem::path& path, const std::string& date, const int& type,
                  const std::string& ownerMac, const unsigned long long& offset,
                  const unsigned long long& fileSize, const std::string& hash, bool isNew)
        : file(path, date, type, offset),
          ownerMac(ownerMac),
          fileSize(fileSize),
          hash(hash),
          isNew(isNew) {}

    // `lastReceivedByte` is the requested offset in a request.
    CMediaFile file;
    // The device in whose folder the file lies.
    std::string ownerMac;
    unsigned long long fileSize = 0;
    // SHA-256 hex from the hash cache; empty when the file cannot be read.
    std::string hash;
    // Not listed from its owner's folder with this date before.
    bool isNew = false;
};
