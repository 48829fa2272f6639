#pragma once
// The Sync Folder exchange list, in insertion order.

#include <list>
#include <utility>

#include "store/CBalancedFile.h"
#include "store/CMediaFileList.h"

// A plain value; unsynchronised.
class CBalancedFileList : public std::list<CBalancedFile> {
public:
    CBalancedFileList() = default;
    CBalancedFileList(const CBalancedFileList&) = default;
    CBalancedFileList& operator=(const CBalancedFileList&) = default;

    // Replaces the entries with one device-side entry per file of `files`,
    // in the map's key order.
    CBalancedFileList& operator=(const CMediaFileList& files) {
        clear();
        for (const auto& entry : files) {
            emplace_back(entry.second);
        }
        return *this;
    }

    void AddFileToList(const CBalancedFile& file) { push_back(file); }
    void AddFileToList(CBalancedFile&& file) { push_back(std::move(file)); }
};
