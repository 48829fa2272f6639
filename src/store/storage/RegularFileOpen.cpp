// Opening stored files for reading; see the header for why each flag is
// there.
#include "store/RegularFileOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/detail/BeneathOpen.h"

namespace storage {

namespace {

// O_NONBLOCK makes the open of a pipe without a writer return at once; it
// changes nothing for a regular file, and is cleared again below so later
// reads keep their usual meaning.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// `fd` (just opened, possibly invalid with errno set) when it is a regular
// file, back in blocking mode; else an invalid descriptor and the reason.
utils::CUniqueFd KeepIfRegular(utils::CUniqueFd fd, struct stat& info, std::string& reason) {
    if (!fd.IsValid()) {
        // ELOOP is what O_NOFOLLOW and the beneath open give for a link.
        reason = errno == ELOOP || errno == EXDEV ? std::string("a symbolic link")
                                                  : std::strerror(errno);
        return utils::CUniqueFd();
    }
    if (::fstat(fd.Get(), &info) != 0) {
        reason = std::strerror(errno);
        return utils::CUniqueFd();
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        errno = EINVAL;
        return utils::CUniqueFd();
    }
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
        reason = std::strerror(errno);
        return utils::CUniqueFd();
    }
    return fd;
}

}  // namespace

utils::CUniqueFd OpenRegularFileForReading(const boost::filesystem::path& file, struct stat& info,
                                           std::string& reason, EFinalLink finalLink) {
    const int flags = kReadFlags | (finalLink == EFinalLink::kRefuse ? O_NOFOLLOW : 0);
    return KeepIfRegular(utils::CUniqueFd(::open(file.c_str(), flags)), info, reason);
}

utils::CUniqueFd OpenRegularFileBeneath(int baseFd, const std::string& relative, struct stat& info,
                                        std::string& reason) {
    return KeepIfRegular(OpenBeneath(baseFd, relative, kReadFlags), info, reason);
}

std::string PathForOpenDescriptor(int fd, const boost::filesystem::path& file) {
    if (::access("/proc/self/fd", X_OK) != 0) {
        return file.string();
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace storage
