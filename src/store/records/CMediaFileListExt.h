#pragma once
// A browse list keyed by each file's last-modified time in whole seconds
// since 1970 (UTC). Equal times are allowed and keep their insertion order;
// the reply writer walks it from the greatest key down, newest first.

#include <map>

#include "store/CMediaFileExt.h"

// A plain value; unsynchronised.
class CMediaFileListExt : public std::multimap<unsigned long long, CMediaFileExt> {
public:
    // Inserts a copy after the entries that already have `time` (multimap
    // insertion goes to the upper end of an equal range).
    void AddFileToList(const unsigned long long& time, const CMediaFileExt& file) {
        emplace(time, file);
    }
};
