#pragma once
// One file as a device names it: its relative path (raw and cleaned), its
// last-modified instant, its category and the resume offset of a transfer.
// The storage manager builds stored paths from the cleaned form; replies
// echo the raw form back so the device recognises its own text.

#include <string>

#include <boost/filesystem/path.hpp>

#include "store/CSyncDate.h"
#include "store/MediaFileType.h"

// A plain value; unsynchronised.
class CMediaFile {
public:
    // Empty paths, not-a-date-time, type 0 and offset 0 until a producer
    // fills the record.
    CMediaFile() = default;
    // `filePath` is taken as it is (not cleaned); `rawPath` is its wide form.
    // A date text that does not parse leaves not-a-date-time.
    CMediaFile(const boost::filesystem::path& path, const std::string& date, const int& type,
               const unsigned long long& offset);
    // As above, the path going through SetFilePath.
    CMediaFile(const std::wstring& raw, const std::string& date, const int& type,
               const unsigned long long& offset);

    // `rawPath` = raw unchanged; `filePath` = raw with every ":nopm:"
    // removed, as UTF-8. Nothing else is normalised here (no separators, no
    // ".."): keeping the path inside its folder is the storage manager's
    // check. A raw text holding a value that is no Unicode character gives
    // an empty `filePath` and a log line.
    void SetFilePath(const std::wstring& raw);

    boost::filesystem::path filePath;
    std::wstring rawPath;
    CSyncDate lastModDate;
    MediaFileType fileType = 0;
    // Leading bytes the receiver already holds: where a transfer resumes.
    unsigned long long lastReceivedByte = 0;
};
