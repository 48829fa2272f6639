#pragma once
// The one process-wide text log. Each LogData call appends one line,
// "<local time %Y-%m-%d %X>  -  <message>\n", and the file is opened and
// closed for every line so it can be read, moved or deleted at any time.
// There are no levels and no rotation. Never log a PIN, key or password.
//
// Thread-safe: every member takes the file-level section g_Section, so lines
// of two threads never interleave.

#include <string>

class CVRLog {
public:
    CVRLog() = delete;

    // Every later line goes to `path`.
    static void SetLogFileName(const std::string& path);

    // Appends one line. Before any SetLogFileName the file is
    // "VRMediaSync.log" in the application folder. A file that cannot be
    // opened loses the line silently.
    static void LogData(const std::string& message);

    // `text` without a leading `<?xml version="1.0" encoding="utf-8"?>`
    // (compared ignoring letter case) and the '\n's right after it.
    static std::string TrimXMLHeader(const std::string& text);

    static bool IsOutputEnabled() { return true; }

    // The path lines currently go to (settling the fallback if needed).
    static std::string GetLogFileName();

private:
    static std::string m_strFileName;
    static bool m_bFileNameGenerated;
};
