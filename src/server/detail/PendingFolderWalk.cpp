#include "server/detail/PendingFolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"

namespace {

// The folders from the sent one down to the one being listed, by device and
// inode: a link to any of them would lead round in a circle.
using FolderChain = std::vector<std::pair<dev_t, ino_t>>;

// The names in `folder` but "." and "..", sorted; false when it cannot be
// listed. The stream is closed before the caller descends, so a deep tree
// holds no descriptors.
bool ReadNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        CVRLog::LogData("Pending files: can't list \"" + folder + "\": " + std::strerror(errno));
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        CVRLog::LogData("Pending files: can't list \"" + folder + "\": " + std::strerror(error));
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// What one walk gathers.
struct WalkResult {
    std::vector<std::wstring>& files;
    unsigned long long& total;
    int& leftOut;
};

void LeaveOut(WalkResult& result, const std::string& why) {
    CVRLog::LogData("Pending files: left out " + why);
    ++result.leftOut;
}

// The kind of a special file, for the log line.
const char* SpecialKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "neither a file nor a folder";
}

bool Walk(const std::string& folder, FolderChain& chain, WalkResult& result) {
    std::vector<std::string> names;
    if (!ReadNames(folder, names)) {
        return false;
    }
    for (const std::string& name : names) {
        const std::string entry = folder + "/" + name;
        struct stat info {};
        if (::stat(entry.c_str(), &info) != 0) {
            LeaveOut(result, "\"" + entry + "\": " + std::strerror(errno));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
            if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
                LeaveOut(result, "\"" + entry + "\": it leads back to a folder above it");
                continue;
            }
            chain.push_back(id);
            const bool walked = Walk(entry, chain, result);
            chain.pop_back();
            if (!walked) {
                return false;
            }
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            LeaveOut(result, "\"" + entry + "\": it is " + SpecialKind(info.st_mode));
            continue;
        }
        if (!utf8::is_valid(entry.begin(), entry.end())) {
            LeaveOut(result, "a file whose name is not UTF-8 in \"" + folder + "\"");
            continue;
        }
        result.files.push_back(utf8_to_utf16(entry));
        result.total += static_cast<unsigned long long>(info.st_size);
    }
    return true;
}

}  // namespace

bool ListFilesBelowFolder(const std::string& folder, std::vector<std::wstring>& files,
                          unsigned long long& total, int& leftOut) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        CVRLog::LogData("Pending files: \"" + folder + "\" is not a folder that can be read");
        return false;
    }
    FolderChain chain{{info.st_dev, info.st_ino}};
    WalkResult result{files, total, leftOut};
    return Walk(folder, chain, result);
}
