#pragma once
// A device's file list, keyed by each file's absolute path on the device
// exactly as sent, ordered by the key's code points. It is a std::map so
// the storage manager walks and looks it up like one.

#include <map>
#include <string>

#include "store/CMediaFile.h"

// A plain value; unsynchronised. One entry per key.
class CMediaFileList : public std::map<std::wstring, CMediaFile> {
public:
    // Inserts a copy when `key` is absent. A device that lists one path
    // twice keeps its first entry: the later one is dropped.
    void AddFileToList(const std::wstring& key, const CMediaFile& file) { emplace(key, file); }
};
