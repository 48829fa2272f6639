#pragma once
// The log's open file: kept open between lines, looked up again by path
// before each line so that a file moved, deleted or replaced from outside is
// followed by a new one, and turned into "<name>.1" once it would pass its
// size bound.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace log_file {

// One thread at a time (the log's section guards it). Holds at most one
// descriptor, closed by Close() or the destructor.
class CLogFile {
public:
    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Appends `line` (a whole line, its '\n' included) to the file at
    // `path` with one write(), first starting a new file when the current
    // one holds something and would pass `maxBytes`. False when no file
    // could be opened or the write failed; the line is then lost.
    bool Append(const std::string& path, const std::string& line, std::uint64_t maxBytes);

    void Close();

private:
    // True when the descriptor still belongs to the file at m_path;
    // refreshes m_size from it (other writers may append too).
    bool StillCurrent();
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
};

}  // namespace log_file
