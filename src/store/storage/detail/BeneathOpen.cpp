#include "store/detail/BeneathOpen.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "foundation/DiskSync.h"
#include "foundation/TextHelpers.h"

namespace storage {

namespace {

// Set once the kernel has said it has no openat2 (before Linux 5.6, or a
// sandbox that filters it): every later open goes element by element.
std::atomic<bool> g_elementByElement{false};

constexpr mode_t kBeneathFolderMode = 0755;

// The elements of `relative`, "." left out; false for an absolute path or a "..".
bool SplitRelative(const std::string& relative, std::vector<std::string>& elements) {
    if (!relative.empty() && relative[0] == '/') {
        return false;
    }
    for (std::string& element : SplitPathElements(relative)) {
        if (element == "..") {
            return false;
        }
        if (element != ".") {
            elements.push_back(std::move(element));
        }
    }
    return true;
}

int Openat2(int baseFd, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<__u64>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, baseFd, path, &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the lookup; it is safe to retry.
        if (fd >= 0 || errno != EAGAIN || attempt == 8) {
            return static_cast<int>(fd);
        }
    }
}

// Every folder element opened in turn without following a link: O_PATH
// with O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses.
int OpenByElements(int baseFd, const std::vector<std::string>& elements, int flags, mode_t mode) {
    if (elements.empty()) {
        return ::openat(baseFd, ".", flags, mode);
    }
    utils::CUniqueFd current;
    int at = baseFd;
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        utils::CUniqueFd next(::openat(at, elements[i].c_str(),
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsValid()) {
            if (errno == ENOTDIR) {
                struct stat info {};
                if (::fstatat(at, elements[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(info.st_mode)) {
                    errno = ELOOP;  // as openat2 reports a link
                }
            }
            return -1;
        }
        current = std::move(next);
        at = current.Get();
    }
    return ::openat(at, elements.back().c_str(), flags, mode);
}

}  // namespace

utils::CUniqueFd OpenBeneath(int baseFd, const std::string& relative, int flags, mode_t mode) {
    std::vector<std::string> elements;
    if (!SplitRelative(relative, elements)) {
        errno = EXDEV;
        return utils::CUniqueFd();
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (!g_elementByElement.load(std::memory_order_relaxed)) {
        const int fd = Openat2(baseFd, relative, flags, mode);
        if (fd >= 0 || errno != ENOSYS) {
            return utils::CUniqueFd(fd);
        }
        g_elementByElement.store(true, std::memory_order_relaxed);
    }
    const int fd = OpenByElements(baseFd, elements, flags, mode);
    return utils::CUniqueFd(fd);
}

utils::CUniqueFd OpenFolderBeneath(int baseFd, const std::string& relative, bool create) {
    utils::CUniqueFd folder = OpenBeneath(baseFd, relative, O_PATH | O_DIRECTORY);
    if (folder.IsValid() || !create || errno != ENOENT) {
        return folder;
    }
    // Some element is missing: go down one at a time, making what is not
    // there. Each folder made here is opened (never followed) and given its
    // mode through that descriptor, so nothing put in its place can be
    // changed instead.
    std::vector<std::string> elements;
    (void)SplitRelative(relative, elements);
    utils::CUniqueFd current;
    int at = baseFd;
    for (const std::string& element : elements) {
        utils::CUniqueFd next(
            ::openat(at, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsValid() && errno == ENOENT) {
            // EEXIST: another upload made it meanwhile; it is opened as found.
            const bool made = ::mkdirat(at, element.c_str(), kBeneathFolderMode) == 0;
            if (!made && errno != EEXIST) {
                return utils::CUniqueFd();
            }
            next.Reset(::openat(at, element.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The umask would change the mode of the new folder.
            if (made && next.IsValid() && ::fchmod(next.Get(), kBeneathFolderMode) != 0) {
                return utils::CUniqueFd();
            }
            // Its name in its parent reaches the disk before anything goes
            // into it: a file synced into a folder that a power cut then
            // unlinks would be lost all the same.
            if (made && next.IsValid() && !SyncFolder(at)) {
                return utils::CUniqueFd();
            }
        }
        if (!next.IsValid()) {
            return utils::CUniqueFd();
        }
        current = std::move(next);
        at = current.Get();
    }
    return current;
}

void UseElementByElementOpens(bool elementByElement) {
    g_elementByElement.store(elementByElement, std::memory_order_relaxed);
}

}  // namespace storage
