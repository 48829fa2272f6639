/*
 * Maps a request path to a file inside the site folder in two steps. DecodeRequestPath strictly
 * percent-decodes the path and refuses control bytes. ResolveStaticFile rejects "." and ".."
 * segments, resolves links with realpath, and requires a regular file under the root. Both return
 * nullopt on any refusal.
 */
#include "web/StaticFiles.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "foundation/TextHelpers.h"

namespace {

// DEL counts as a control byte along with every byte below 0x20.
bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

std::optional<std::string> DecodeRequestPath(const std::string& raw) {
    if (raw.empty() || raw[0] != '/') {
        return std::nullopt;
    }
    std::string path;
    path.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(raw[i]);
        if (byte == '%') {
            // A '%' needs two more characters after it, so "/a%4" is refused.
            if (raw.size() - i < 3) {
                return std::nullopt;
            }
            const int high = HexDigitValue(raw[i + 1]);
            const int low = HexDigitValue(raw[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // For example "%2e" decodes to '.', so "/%2e%2e/x" becomes "/../x".
            byte = static_cast<unsigned char>(high * 16 + low);
            i += 2;
        }
        // The check runs after decoding, so "%00" is refused just like a raw control byte.
        if (IsControl(byte)) {
            return std::nullopt;
        }
        path += static_cast<char>(byte);
    }
    return path;
}

std::optional<std::string> ResolveStaticFile(const std::string& rootFolder,
                                             const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    const std::string relative = path == "/" ? "/index.html" : path;
    // Refused by segment before the file system is asked, so nothing is
    // looked up outside the folder.
    for (const std::string& segment : SplitPathElements(relative)) {
        if (segment == "." || segment == "..") {
            return std::nullopt;
        }
    }
    char resolved[PATH_MAX];
    // realpath fails on a missing file, so only existing paths get past this point.
    if (::realpath((rootFolder + relative).c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    const std::string file = resolved;
    // A link inside the folder may still lead out of it.
    if (file.compare(0, rootFolder.size() + 1, rootFolder + "/") != 0) {
        return std::nullopt;
    }
    struct stat info {};
    // Directories and other files that are not regular are refused.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return file;
}
