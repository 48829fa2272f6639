#pragma once
// The previous version's settings file: read once, whole, and the storage
// folder taken out of it. The file has this version's settings format, so
// it is read with the same reader, and by a plainer rule when that refuses
// it; its storage folder is a wide value (four bytes per character, least
// significant first).

#include <optional>
#include <string>

// The file's bytes, or why there are none.
struct OldSettingsContents {
    enum class Status { eMissing, eRead, eUnreadable };
    Status status = Status::eMissing;
    std::string bytes;
    std::string error;  // eUnreadable: what failed
};

// Reads `path` whole. A file over 16 MiB, or anything but a regular file,
// is unreadable: no settings file of either version comes near that.
OldSettingsContents ReadOldSettingsFile(const std::string& path);

// The storage folder that a whole settings file names, and how it was read.
struct OldStorageFolder {
    // Nothing when the file cannot be trusted for a folder; `problem` says
    // why.
    std::optional<std::string> folder;
    // True when that is because the text is not UTF-8 (so not even the
    // plain rule below can read it), rather than a damaged value.
    bool unreadable = false;
    // True when the settings reader refused a line and the folder was read
    // from the first line that holds "MainFolder"; `problem` names the
    // refused line.
    bool damaged = false;
    std::string problem;
};

// Reads the storage folder out of `bytes` (a whole settings file) with the
// settings reader. When the reader refuses a line (damage anywhere in the
// file), the plain rule of the previous version's files takes over: the
// first line that holds "MainFolder", split at its quotes, the parts between
// the first and the last quote joined with a quote for each empty part (a
// doubled quote), provided the whole file is UTF-8. Either way the value is
// a wide one, four bytes per character, least significant first. The folder
// is:
// - nothing when neither can read the file, or the folder it names is not
//   an absolute path;
// - `defaultFolder` when the file names none, or its value is not a whole
//   number of valid characters (then it cannot name any folder);
// - otherwise the decoded path, as UTF-8.
OldStorageFolder StorageFolderFromSettings(const std::string& bytes,
                                           const std::string& defaultFolder);
