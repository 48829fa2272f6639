/*
 * Finds the user's config folder and holds small file helpers: making a folder with its parents,
 * reading a whole file, and splitting text into lines. The config folder is XDG_CONFIG_HOME when
 * it is absolute. Otherwise it is the home folder plus "/.config", where the home folder is HOME
 * when absolute, else the password entry of the real user id; trailing slashes are trimmed first.
 */
#include "platform/UserFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

std::string UserConfigFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        std::string folder = configHome;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder;
    }
    std::string home;
    const char* fromEnvironment = std::getenv("HOME");
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        home = fromEnvironment;
    } else {
        // Room for the password entry's strings. If the entry needs more, getpwuid_r fails and the
        // home stays empty, so the result is empty.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        return std::string();
    }
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    // A home of "/" gives "/.config" rather than "//.config".
    return (home == "/" ? std::string() : home) + "/.config";
}

bool MakeFolders(const std::string& folder, unsigned mode) {
    if (folder.empty()) {
        return false;
    }
    std::string path;
    size_t start = 0;
    // Creates each prefix that ends before a '/', then the whole path: "/a/b" tries "" (skipped),
    // "/a" and "/a/b". EEXIST is passed over, so the final stat is what proves the result is a
    // folder, because a file at that place also reports EEXIST.
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        path = folder.substr(0, slash);
        if (!path.empty() && ::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 &&
            errno != EEXIST) {
            return false;
        }
        start = slash + 1;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadWholeFile(const std::string& file, std::string& content) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried. Any other failure closes the file and leaves
        // content untouched.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(fd);
            return false;
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    content = std::move(text);
    return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // Drops one '\r' before the '\n'. A text ending in '\n' yields no empty last line, because
        // start then equals the size.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace platform
