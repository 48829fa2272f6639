#include "foundation/CVRLog.h"

#include <time.h>

#include <map>
#include <utility>

#include "foundation/AppPaths.h"
#include "foundation/AutoSection.h"
#include "foundation/detail/LogFile.h"
#include "foundation/detail/LogFloodBudget.h"
#include "foundation/detail/LogLineText.h"

std::string CVRLog::m_strFileName;
bool CVRLog::m_bFileNameGenerated = false;

namespace {

utils::CAutoSection g_Section;

// Guarded by g_Section.
log_file::CLogFile g_file;
std::uint64_t g_maxFileBytes = CVRLog::kDefaultMaxFileBytes;
log_flood::Limits g_floodLimits;
std::map<std::string, log_flood::CFloodBudget> g_floodBudgets;

// The flood class of the calling thread's lines; nullptr for none.
thread_local const char* t_floodClass = nullptr;

// One message longer than this is cut: a single line must never be able
// to fill the whole bound by itself.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr size_t kXmlDeclarationLength = sizeof(kXmlDeclaration) - 1;  // 38

// Upper case in the POSIX locale whatever locale the process runs in, so a
// locale's own case rules can never make a foreign byte match the ASCII
// declaration.
unsigned char AsciiUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The local time of `now` as the line's 19 characters, "2026-12-16 22:37:07":
// every field numeric, so the text is the same whatever locale the
// process runs in (a desktop shell sets one at its start, where "%X" would
// be "10:37:07 PM" and no longer fit). Each thread keeps the text of the
// second it last formatted: most lines of a busy second need no calendar
// work at all.
const char* LineTime(time_t now) {
    thread_local time_t t_second = static_cast<time_t>(-1);
    thread_local char t_text[32] = {};
    if (now != t_second) {
        struct tm local {};
        if (localtime_r(&now, &local) == nullptr ||
            strftime(t_text, sizeof(t_text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
            t_text[0] = '\0';
        }
        t_second = now;
    }
    return t_text;
}

// "<local time>  -  <text>\n" with the text already escaped.
std::string FormatLine(const std::string& text) {
    const char* const timeText = LineTime(time(nullptr));
    std::string line;
    line.reserve(text.size() + 26);
    line.append(timeText).append("  -  ").append(text).push_back('\n');
    return line;
}

// REQUIRES: g_Section held.
void WriteLine(const std::string& path, const std::string& line,
               log_flood::Clock::time_point now) {
    // Write errors are ignored: the log never fails towards its callers.
    (void)g_file.Append(path, line, g_maxFileBytes, now);
}

// What FormatLine adds to a text: the time, the separator, the line end.
std::uint64_t LineOverhead() { return FormatLine(std::string()).size(); }

// Summaries owed by classes that have gone quiet, so a flood that stopped
// is still reported. REQUIRES: g_Section held.
void WriteDueSummaries(const std::string& path, log_flood::Clock::time_point now) {
    for (auto& entry : g_floodBudgets) {
        const std::string summary = entry.second.TakeDueSummary(entry.first, LineOverhead(), now);
        if (!summary.empty()) {
            WriteLine(path, FormatLine(summary), now);
        }
    }
}

}  // namespace

void CVRLog::SetLogFileName(const std::string& path) {
    utils::CAutoLock lock(g_Section);
    m_strFileName = path;
    m_bFileNameGenerated = true;
    g_file.Close();
}

std::string CVRLog::GetLogFileName() {
    utils::CAutoLock lock(g_Section);
    if (!m_bFileNameGenerated) {
        m_bFileNameGenerated = true;
        m_strFileName = GenerateLocalFileFullName("VRMediaSync.log");
    }
    return m_strFileName;
}

void CVRLog::SetMaxFileBytes(std::uint64_t bytes) {
    utils::CAutoLock lock(g_Section);
    g_maxFileBytes = bytes == 0 ? kDefaultMaxFileBytes : bytes;
}

void CVRLog::SetThreadFloodClass(const char* kind) {
    t_floodClass = kind;
}

void CVRLog::SetFloodBudget(std::uint64_t burstBytes, std::uint64_t bytesPerSecond,
                            std::uint64_t summaryMilliseconds) {
    utils::CAutoLock lock(g_Section);
    const log_flood::Limits defaults;
    g_floodLimits.burstBytes = burstBytes == 0 ? defaults.burstBytes : burstBytes;
    g_floodLimits.bytesPerSecond = bytesPerSecond == 0 ? defaults.bytesPerSecond : bytesPerSecond;
    g_floodLimits.summaryEvery = summaryMilliseconds == 0
                                     ? defaults.summaryEvery
                                     : std::chrono::milliseconds(summaryMilliseconds);
    // New limits start from a full burst.
    g_floodBudgets.clear();
}

CVRLog::CFloodScope::CFloodScope(const char* kind) : m_previous(t_floodClass) {
    t_floodClass = kind;
}

CVRLog::CFloodScope::~CFloodScope() {
    t_floodClass = m_previous;
}

void CVRLog::LogData(const std::string& message) {
    std::string text = log_text::EscapeControlCharacters(
        message.size() > kMaxMessageBytes ? message.substr(0, kMaxMessageBytes) : message);
    if (message.size() > kMaxMessageBytes) {
        text += "... (" + std::to_string(message.size()) + " bytes in all)";
    }
    const std::string line = FormatLine(text);
    const char* const kind = t_floodClass;

    utils::CAutoLock lock(g_Section);
    if (!m_bFileNameGenerated) {
        (void)GetLogFileName();
    }
    const std::string& path = m_strFileName;
    const log_flood::Clock::time_point now = log_flood::Clock::now();
    if (!g_floodBudgets.empty()) {
        WriteDueSummaries(path, now);
    }
    if (kind != nullptr) {
        auto found = g_floodBudgets.find(kind);
        if (found == g_floodBudgets.end()) {
            found = g_floodBudgets.emplace(kind, log_flood::CFloodBudget(g_floodLimits, now)).first;
        }
        std::string summary;
        if (!found->second.Admit(line.size(), found->first, LineOverhead(), now, &summary)) {
            return;
        }
        if (!summary.empty()) {
            WriteLine(path, FormatLine(summary), now);
        }
    }
    WriteLine(path, line, now);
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
