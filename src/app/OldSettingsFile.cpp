/*
 * Reads the previous version's settings file and finds the storage folder it names.
 * ReadOldSettingsFile loads the whole file with limits on its type and size, and
 * StorageFolderFromSettings then parses those bytes with the settings reader. When the reader
 * refuses a line, the result is marked damaged and a plain scan for the MainFolder line takes
 * over. Either way the value is decoded from four-byte characters to UTF-8 and must be an absolute
 * path. A missing or undecodable value gives the default folder, and each problem found is
 * appended to `problem`, separated by "; ".
 */
#include "app/OldSettingsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <utf8.h>

#include <vector>

#include "foundation/CVRSettingsFileReader.h"
#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsValue.h"
#include "foundation/FdIo.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "store/MainFolderSetting.h"

namespace {

// 16 MiB; a larger file is refused as too large.
constexpr off_t kMaxSettingsBytes = 16 << 20;

// Four bytes per character, least significant first; nothing when the
// bytes are no whole number of characters or hold one that no path can
// carry (NUL, a surrogate, a value above U+10FFFF).
std::optional<std::wstring> DecodeWide(const std::string& bytes) {
    if (bytes.size() % 4 != 0) {
        return std::nullopt;
    }
    std::wstring text;
    text.reserve(bytes.size() / 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t unit = 0;
        for (size_t b = 0; b < 4; ++b) {
            // Little-endian: the bytes 2F 00 00 00 give U+002F, '/'.
            unit |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
        }
        if (unit == 0 || unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
            return std::nullopt;
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

}  // namespace

OldSettingsContents ReadOldSettingsFile(const std::string& path) {
    OldSettingsContents contents;
    // O_NONBLOCK keeps the open from waiting when a pipe stands at the path; fstat then refuses it
    // as not a regular file.
    utils::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid()) {
        // A missing file leaves the contents at their defaults; any other open failure is reported
        // as unreadable.
        if (errno != ENOENT) {
            contents.status = OldSettingsContents::Status::eUnreadable;
            contents.error = ::strerror(errno);
        }
        return contents;
    }
    // Set before the checks, so each early return below reports the file as unreadable.
    contents.status = OldSettingsContents::Status::eUnreadable;
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0) {
        contents.error = ::strerror(errno);
        return contents;
    }
    if (!S_ISREG(status.st_mode) || status.st_size > kMaxSettingsBytes) {
        contents.error = S_ISREG(status.st_mode) ? "too large" : "not a regular file";
        return contents;
    }
    // One byte more than the size, so a file that grew shows as too large.
    std::string bytes(static_cast<size_t>(status.st_size) + 1, '\0');
    const ssize_t got = ReadFull(fd.Get(), &bytes[0], bytes.size());
    // For a 100-byte file the buffer holds 101 bytes; reading 101 means the file grew, so it is
    // refused.
    if (got < 0 || got > status.st_size) {
        contents.error = got < 0 ? ::strerror(errno) : "changed while read";
        return contents;
    }
    bytes.resize(static_cast<size_t>(got));
    contents.status = OldSettingsContents::Status::eRead;
    contents.bytes = std::move(bytes);
    return contents;
}

namespace {

// The folder a decoded value names, checked.
OldStorageFolder FolderFromValue(const std::string& value, const std::string& defaultFolder,
                                 OldStorageFolder found) {
    const std::optional<std::wstring> wide = DecodeWide(value);
    if (!wide) {
        found.folder = defaultFolder;
        return found;
    }
    const std::string folder = utf16_to_utf8(*wide);
    // The problem is appended after any earlier one, and `folder` is not set.
    if (folder.empty() || folder[0] != '/') {
        found.problem = (found.problem.empty() ? "" : found.problem + "; ") +
                        "the storage folder \"" + folder + "\" is not an absolute path";
        return found;
    }
    found.folder = folder;
    return found;
}

// The plain rule, for a file the settings reader refuses.
OldStorageFolder FolderFromMainFolderLine(const std::string& bytes,
                                          const std::string& defaultFolder,
                                          OldStorageFolder found) {
    // Bytes that are not UTF-8 text mark the file unreadable, and no folder is taken from it.
    if (!utf8::is_valid(bytes.begin(), bytes.end())) {
        found.unreadable = true;
        found.problem += "; the file is not UTF-8 text";
        return found;
    }
    std::string line;
    bool named = false;
    // Stops at the first line that holds MainFolder anywhere in it. `start` passes the size only
    // after the last line, so an empty file still checks one empty line.
    for (size_t start = 0; start <= bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        line = bytes.substr(start, end - start);
        if (line.find("MainFolder") != std::string::npos) {
            named = true;
            break;
        }
        start = end + 1;
    }
    if (!named) {
        found.folder = defaultFolder;
        return found;
    }
    std::vector<std::string> parts;
    // Splits the line at every quote.
    for (size_t start = 0;;) {
        const size_t quote = line.find('"', start);
        parts.push_back(line.substr(start, quote == std::string::npos ? std::string::npos
                                                                       : quote - start));
        if (quote == std::string::npos) {
            break;
        }
        start = quote + 1;
    }
    if (parts.size() < 2) {
        found.problem += "; its MainFolder line holds no quote";
        return found;
    }
    std::string value;
    // Joins what lies between the first and last quote, with a doubled quote standing for one.
    // MainFolder = "ab""cd" splits into "MainFolder = ", "ab", "", "cd" and "", giving ab"cd.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        value += parts[i].empty() ? std::string("\"") : parts[i];
    }
    return FolderFromValue(value, defaultFolder, std::move(found));
}

}  // namespace

OldStorageFolder StorageFolderFromSettings(const std::string& bytes,
                                           const std::string& defaultFolder) {
    CVRSettingsNameSpace root(nullptr, "Root");
    CVRSettingsFileReader reader(&root);
    size_t failedLine = 0;
    const int code = reader.ReadAll(bytes, &failedLine);
    OldStorageFolder found;
    // A refused line keeps its number and code in `problem`, and the plain scan looks for the
    // folder instead.
    if (code != settings_file::kLineAccepted) {
        found.damaged = true;
        found.problem = "line " + std::to_string(failedLine) + " refused (code " +
                        std::to_string(code) + ")";
        return FolderFromMainFolderLine(bytes, defaultFolder, std::move(found));
    }
    const CVRSettingsValue* value = FindMainFolderValue(root);
    // No MainFolder value means the default folder.
    if (value == nullptr) {
        found.folder = defaultFolder;
        return found;
    }
    return FolderFromValue(value->ToStdString(), defaultFolder, std::move(found));
}
