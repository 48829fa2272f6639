#pragma once
// The header of a file the server pushes to a device: the transfer header
// and the name under which the file is offered.

#include <string>

#include "store/CTransferInfo.h"

// A plain value; unsynchronised.
struct CTransferInfoExt {
    CTransferInfoExt() = default;
    CTransferInfoExt(const unsigned long long& packetSize, const std::string& hash,
                     const std::wstring& fileName)
        : info(packetSize, hash), fileName(fileName) {}

    CTransferInfo info;
    std::wstring fileName;
};
