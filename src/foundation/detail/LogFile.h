#pragma once
// The log's open file: kept open between lines, looked up again by path
// at most every kRecheckInterval so that a file moved, deleted or replaced
// from outside is followed by a new one, and turned into "<name>.1" once it
// would pass its size bound.
//
// A look-up is a stat of the whole path. Done before every line it was the
// largest share of the system calls an upload of a small file made; a
// rotation from outside is noticed within a tenth of a second instead, and
// the lines of that moment go on into the file just moved, as they would
// with a look-up racing the move.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace log_file {

// One thread at a time (the log's section guards it). Holds at most one
// descriptor, closed by Close() or the destructor.
class CLogFile {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRecheckInterval = std::chrono::milliseconds(100);

    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Appends `line` (a whole line, its '\n' included) to the file at
    // `path` with one write(), first starting a new file when the current
    // one holds something and would pass `maxBytes`. False when no file
    // could be opened or the write failed; the line is then lost. `now`
    // decides whether the path is due to be looked up again.
    bool Append(const std::string& path, const std::string& line, std::uint64_t maxBytes,
                Clock::time_point now = Clock::now());

    void Close();

private:
    // True when the descriptor still belongs to the file at m_path;
    // refreshes m_size from it (other writers may append too).
    bool StillCurrent();
    // True when the held descriptor may take a line for `path` at `now`:
    // the same path, and either looked up within kRecheckInterval or found
    // current by a look-up now.
    bool UsableFor(const std::string& path, Clock::time_point now);
    // Opens (creating when missing) the file at `path` as the log: a
    // regular file of this user with mode 0600. A symbolic link or another
    // user's regular file in its place is removed first.
    bool Open(const std::string& path);
    // "<path>" becomes "<path>.1", replacing the older copy; when that
    // rename fails the file is emptied instead, so the bound still holds.
    void Rotate();

    int m_fd = -1;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::uint64_t m_size = 0;
    // Only a regular file is rotated (never a device such as /dev/null).
    bool m_regular = false;
    // When the path was last opened or found current.
    Clock::time_point m_checkedAt;
};

}  // namespace log_file
