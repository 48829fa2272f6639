#pragma once
// The one process-wide text log. Each LogData call appends one line,
// "<local time %Y-%m-%d %H:%M:%S>  -  <message>\n" (the time in digits
// whatever the process locale), written whole with one write() so the file
// can be read at any time. The file is kept open between lines; its path is
// looked up again at most every 100 ms, and when the file was moved,
// deleted or replaced (an outside rotation) the next line after that look
// opens a new one.
//
// What the log keeps in check, since peers decide much of what is logged:
// - one line per call: line breaks and other control characters in the
//   message are escaped ("\n", "\x01"), so no message can forge a line;
// - size: once the file would pass its bound (10 MiB), it becomes
//   "<name>.1" (replacing the older copy) and a new file starts;
// - floods: lines logged on a thread inside a flood class (the listener,
//   connections whose peer is not yet authorised) share one byte budget;
//   beyond it they are counted, not written, and a summary line says how
//   many were left out;
// - mode: the file is 0600 and owned by this process's user (it holds peer
//   data); a symbolic link or another user's file in its place is replaced.
//
// There are no levels. Never log a PIN, key or password.
//
// Thread-safe: every member takes the file-level section g_Section, so lines
// of two threads never interleave.

#include <cstdint>
#include <string>

class CVRLog {
public:
    CVRLog() = delete;

    // The bound of one file; with the older copy the log holds at most
    // twice this.
    static constexpr std::uint64_t kDefaultMaxFileBytes = 10ULL * 1024 * 1024;

    // The flood class of every thread that serves peers not yet trusted:
    // the listener and connections before their authorisation.
    static constexpr const char* kUntrustedPeers = "unauthorised peers";

    // Every later line goes to `path`.
    static void SetLogFileName(const std::string& path);

    // Appends one line. Before any SetLogFileName the file is
    // "VRMediaSync.log" in the application folder. A file that cannot be
    // opened loses the line silently; the log never fails towards callers.
    static void LogData(const std::string& message);

    // `text` without a leading `<?xml version="1.0" encoding="utf-8"?>`
    // (compared ignoring letter case) and the '\n's right after it.
    static std::string TrimXMLHeader(const std::string& text);

    static bool IsOutputEnabled() { return true; }

    // The path lines currently go to (settling the fallback if needed).
    static std::string GetLogFileName();

    // Replaces the size bound (tests use a small one). 0 restores the
    // default.
    static void SetMaxFileBytes(std::uint64_t bytes);

    // Lines the calling thread logs from now on count against the flood
    // budget of `kind` (a string with static storage, compared by text);
    // nullptr takes the thread out of any class. Each thread starts outside.
    static void SetThreadFloodClass(const char* kind);

    // The budget every flood class gets: a burst of `burstBytes`, refilled
    // at `bytesPerSecond`; while lines are left out, a summary is written at
    // least every `summaryMilliseconds`. Zeros restore the defaults (64 KiB,
    // 8 KiB/s, 10 s). Tests use small ones.
    static void SetFloodBudget(std::uint64_t burstBytes, std::uint64_t bytesPerSecond,
                               std::uint64_t summaryMilliseconds);

    // Sets the calling thread's flood class for the life of the scope and
    // restores the one before it afterwards. One thread.
    class CFloodScope {
    public:
        explicit CFloodScope(const char* kind);
        ~CFloodScope();
        CFloodScope(const CFloodScope&) = delete;
        CFloodScope& operator=(const CFloodScope&) = delete;

    private:
        const char* m_previous;
    };

private:
    static std::string m_strFileName;
    static bool m_bFileNameGenerated;
};
