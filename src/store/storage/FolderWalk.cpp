/*
 * Recursive folder walk over descriptors. WalkFolderTree opens a descriptor of its own for the
 * root and hands it to WalkOpenFolder. WalkOpenFolder lists one folder, classifies each entry with
 * KindOf and calls the visitor. For each folder the visitor accepts, it opens the child relative
 * to the listed folder and recurses with one level less depth. Each level's descriptor belongs to
 * its WalkOpenFolder call and is closed before that call returns. Failures are logged and clear
 * the completeness result while the walk carries on.
 */
#include "store/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/CVRLog.h"

namespace storage {

namespace {

EEntryKind KindOf(int folderFd, const char* name, unsigned char type) {
    if (type == DT_UNKNOWN) {
        // Some file systems do not fill d_type; ask without following.
        struct stat info {};
        // An entry that cannot be asked (one removed since readdir, for instance) is kOther, as
        // are sockets, pipes and device files below.
        if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return EEntryKind::kOther;
        }
        type = S_ISDIR(info.st_mode)   ? DT_DIR
               : S_ISREG(info.st_mode) ? DT_REG
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
    }
    switch (type) {
        case DT_DIR: return EEntryKind::kFolder;
        case DT_REG: return EEntryKind::kFile;
        case DT_LNK: return EEntryKind::kLink;
        default: return EEntryKind::kOther;
    }
}

bool WalkOpenFolder(int fd, const std::string& folder, const std::string& what,
                    const std::function<bool(const WalkEntry&)>& visit, int depthLeft,
                    ETooDeep tooDeep) {
    // fdopendir takes the descriptor; closedir closes it.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // fdopendir did not take the descriptor on failure, so it is closed here; no return path
        // leaves it open.
        CVRLog::LogData(what + ": can't list \"" + folder + "\": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    bool complete = true;
    for (;;) {
        // errno is reset first because readdir returns null both at the end of the listing and on
        // an error, and only a changed errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                CVRLog::LogData(what + ": can't list \"" + folder + "\": " + std::strerror(errno));
                complete = false;
            }
            break;
        }
        const std::string name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const int folderFd = ::dirfd(dir);
        const EEntryKind kind = KindOf(folderFd, entry->d_name, entry->d_type);
        const bool enter = visit(WalkEntry{folderFd, name, folder, kind});
        if (kind != EEntryKind::kFolder || !enter) {
            continue;
        }
        const std::string child = folder.empty() ? name : folder + "/" + name;
        // depthLeft counts down from maxDepth. With maxDepth 1, the root's folders are entered
        // with 0 left, and the folders inside them are visited but not entered.
        if (depthLeft <= 0) {
            CVRLog::LogData(what + ": folder too deep, not entered: \"" + child + "\"");
            complete = complete && tooDeep == ETooDeep::kLeftOut;
            continue;
        }
        // O_NOFOLLOW: a link swapped in for the folder since readdir fails
        // here (ELOOP or ENOTDIR) rather than being entered.
        const int childFd =
            ::openat(folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0) {
            CVRLog::LogData(what + ": can't open \"" + child + "\": " + std::strerror(errno));
            complete = false;
            continue;
        }
        // The recursive call comes before && so a subtree is still walked after an earlier
        // failure; the call owns childFd and closes it.
        complete = WalkOpenFolder(childFd, child, what, visit, depthLeft - 1, tooDeep) && complete;
    }
    ::closedir(dir);
    return complete;
}

}  // namespace

bool WalkFolderTree(int rootFd, const std::string& what,
                    const std::function<bool(const WalkEntry&)>& visit, int maxDepth,
                    ETooDeep tooDeep) {
    // A descriptor of its own: the walk's reads move its position, and
    // closedir must not close the caller's.
    const int fd = ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        CVRLog::LogData(what + ": can't open the folder to walk: " + std::strerror(errno));
        return false;
    }
    return WalkOpenFolder(fd, std::string(), what, visit, maxDepth, tooDeep);
}

}  // namespace storage
