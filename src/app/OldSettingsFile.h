#pragma once
// The previous version's settings file: read once, whole, and the storage
// folder taken out of it. The file has this version's settings format, so
// it is read with the same reader; its storage folder is a wide value (four
// bytes per character, least significant first).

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

// The storage folder that `bytes` (a whole settings file) names, as UTF-8:
// - nothing, with the reason in `*problem`, when a line of the file is
//   refused by the settings reader, or the folder is not an absolute path;
// - `defaultFolder` when the file names none, or its value is not a whole
//   number of valid characters (then it cannot name any folder);
// - otherwise the decoded path.
std::optional<std::string> StorageFolderFromSettings(const std::string& bytes,
                                                     const std::string& defaultFolder,
                                                     std::string* problem);
