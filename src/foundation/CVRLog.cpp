#include "foundation/CVRLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/AppPaths.h"
#include "foundation/AutoSection.h"
#include "foundation/FdIo.h"

std::string CVRLog::m_strFileName;
bool CVRLog::m_bFileNameGenerated = false;

namespace {

utils::CAutoSection g_Section;

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr size_t kXmlDeclarationLength = sizeof(kXmlDeclaration) - 1;  // 38

// Upper case in the POSIX locale whatever locale the process runs in, so a
// locale's own case rules can never make a foreign byte match the ASCII
// declaration.
unsigned char AsciiUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

void CVRLog::SetLogFileName(const std::string& path) {
    utils::CAutoLock lock(g_Section);
    m_strFileName = path;
    m_bFileNameGenerated = true;
}

std::string CVRLog::GetLogFileName() {
    utils::CAutoLock lock(g_Section);
    if (!m_bFileNameGenerated) {
        m_bFileNameGenerated = true;
        m_strFileName = GenerateLocalFileFullName("VRMediaSync.log");
    }
    return m_strFileName;
}

void CVRLog::LogData(const std::string& message) {
    utils::CAutoLock lock(g_Section);
    const std::string path = GetLogFileName();

    char timeText[20] = {};
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(timeText, sizeof(timeText), "%Y-%m-%d %X", &local);

    // One write() per line, so a reader never sees half a line.
    std::string line;
    line.reserve(message.size() + 26);
    line.append(timeText).append("  -  ").append(message).push_back('\n');

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;  // the log never fails towards its callers
    }
    ::fchmod(fd, 0666);  // every user may write the shared log
    // Write errors are ignored: the log never fails towards its callers.
    static_cast<void>(WriteFull(fd, line.data(), line.size()));
    ::close(fd);
}

std::string CVRLog::TrimXMLHeader(const std::string& text) {
    if (text.size() < kXmlDeclarationLength) {
        return text;
    }
    for (size_t i = 0; i < kXmlDeclarationLength; ++i) {
        const unsigned char a = static_cast<unsigned char>(text[i]);
        const unsigned char b = static_cast<unsigned char>(kXmlDeclaration[i]);
        if (AsciiUpper(a) != AsciiUpper(b)) {
            return text;
        }
    }
    size_t start = kXmlDeclarationLength;
    while (start < text.size() && text[start] == '\n') {
        ++start;
    }
    return text.substr(start);
}
