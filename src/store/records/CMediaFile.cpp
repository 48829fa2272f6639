#include "store/CMediaFile.h"

#include <exception>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"

// Paths are converted by hand between UTF-8 and code points rather than
// through boost::filesystem's wide constructors, whose codecvt follows the
// process locale and would mangle names under the "C" locale.

CMediaFile::CMediaFile(const boost::filesystem::path& path, const std::string& date,
                       const int& type, const unsigned long long& offset)
    : filePath(path),
      rawPath(utf8_to_utf16(path.string())),
      lastModDate(date),
      fileType(type),
      lastReceivedByte(offset) {}

CMediaFile::CMediaFile(const std::wstring& raw, const std::string& date, const int& type,
                       const unsigned long long& offset)
    : lastModDate(date), fileType(type), lastReceivedByte(offset) {
    SetFilePath(raw);
}

void CMediaFile::SetFilePath(const std::wstring& raw) {
    rawPath = raw;
    try {
        filePath = boost::filesystem::path(utf16_to_utf8(MakeClearPath(raw)));
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("CMediaFile::SetFilePath. Path is not valid Unicode, cleared: ") +
                        e.what());
        filePath.clear();
    }
}
