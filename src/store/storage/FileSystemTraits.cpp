#include "store/FileSystemTraits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace storage {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExFatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;

// 1980-01-01 00:00:00 and 2107-12-31 23:59:59 UTC: the dates FAT and exFAT
// hold (their year is 7 bits from 1980).
constexpr std::time_t kFatFirst = 315532800;
constexpr std::time_t kFatLast = 4354819199;

// A mount: its device number, mount id and file system type (numbers alone
// are given to the next disk mounted; the storage folder's reopening also
// forgets every entry).
using MountKey = std::tuple<unsigned long long, unsigned long long, long>;

std::mutex g_mutex;
std::map<MountKey, FileSystemTraits> g_known;
std::atomic<unsigned> g_probeCounter{0};

bool MountOf(int folderFd, MountKey& key) {
    struct statx info {};
    if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0) {
        return false;
    }
    const unsigned long long device =
        (static_cast<unsigned long long>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    struct statfs system {};
    if (::fstatfs(folderFd, &system) != 0) {
        return false;
    }
    key = MountKey(device, (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0,
                   static_cast<long>(system.f_type));
    return true;
}

enum class EProbe { kTaken, kRefused, kUnknown };

std::string ProbeStem() {
    return ".vortansync-probe-" + std::to_string(::getpid()) + "-" +
           std::to_string(g_probeCounter.fetch_add(1));
}

// Whether the file system takes `name` in the folder: a new empty file made
// and removed again.
EProbe ProbeName(int folderFd, const std::string& name) {
    const int fd = ::openat(folderFd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        (void)::unlinkat(folderFd, name.c_str(), 0);
        return EProbe::kTaken;
    }
    // exfat-fuse answers a refused name with ENOENT, ntfs-3g with EINVAL.
    return errno == ENOENT || errno == EINVAL ? EProbe::kRefused : EProbe::kUnknown;
}

// Whether a name made in the folder is found under its other letter case.
EProbe ProbeCase(int folderFd) {
    const std::string stem = ProbeStem();
    const std::string upper = stem + "-CASE";
    const std::string lower = stem + "-case";
    const int fd = ::openat(folderFd, upper.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return EProbe::kUnknown;
    }
    ::close(fd);
    struct stat info {};
    const bool folded = ::fstatat(folderFd, lower.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    (void)::unlinkat(folderFd, upper.c_str(), 0);
    return folded ? EProbe::kRefused : EProbe::kTaken;
}

// The names the file system refuses, and for FUSE its dates: exFAT refuses
// ':' and takes a trailing dot; NTFS takes ':' or, with Windows names
// enforced, refuses both. False when the folder cannot be written.
bool ProbeNames(int folderFd, bool fuse, FileSystemTraits& traits) {
    for (const char c : std::string(":*?\"<>|\\")) {
        const EProbe probe = ProbeName(folderFd, ProbeStem() + c);
        if (probe == EProbe::kUnknown) {
            return false;
        }
        if (probe == EProbe::kRefused) {
            traits.refusedCharacters += c;
        }
    }
    const EProbe dot = ProbeName(folderFd, ProbeStem() + ".");
    const EProbe space = ProbeName(folderFd, ProbeStem() + " ");
    // A reserved name is refused with any extension.
    const EProbe reserved = ProbeName(folderFd, "CON" + ProbeStem());
    const EProbe folds = ProbeCase(folderFd);
    if (dot == EProbe::kUnknown || space == EProbe::kUnknown || reserved == EProbe::kUnknown ||
        folds == EProbe::kUnknown) {
        return false;
    }
    traits.refusesTrailingDotOrSpace = dot == EProbe::kRefused || space == EProbe::kRefused;
    traits.refusesDeviceNames = reserved == EProbe::kRefused;
    traits.foldsCase = folds == EProbe::kRefused;
    if (fuse && traits.refusedCharacters.find(':') != std::string::npos &&
        dot == EProbe::kTaken) {
        traits.dates = EDateRange::kExFat;
    }
    return true;
}

}  // namespace

std::time_t FileSystemTraits::KeptTime(std::time_t seconds) const {
    if (dates == EDateRange::kAny) {
        return seconds;
    }
    std::time_t kept = seconds < kFatFirst ? kFatFirst : seconds > kFatLast ? kFatLast : seconds;
    if (dates == EDateRange::kFat) {
        kept -= kept % 2;
    }
    return kept;
}

FileSystemTraits TraitsOfFolder(int folderFd) {
    MountKey key;
    if (folderFd < 0 || !MountOf(folderFd, key)) {
        return FileSystemTraits();
    }
    {
        const std::lock_guard<std::mutex> hold(g_mutex);
        const auto found = g_known.find(key);
        if (found != g_known.end()) {
            return found->second;
        }
    }
    struct statfs system {};
    if (::fstatfs(folderFd, &system) != 0) {
        return FileSystemTraits();
    }
    FileSystemTraits traits;
    const long type = static_cast<long>(system.f_type);
    if (type == kMsdosMagic) {
        traits.dates = EDateRange::kFat;
    } else if (type == kExFatMagic) {
        traits.dates = EDateRange::kExFat;
    }
    if (!ProbeNames(folderFd, type == kFuseMagic, traits)) {
        // Not writable here (yet): asked again next time.
        return traits;
    }
    const std::lock_guard<std::mutex> hold(g_mutex);
    g_known[key] = traits;
    return traits;
}

void ForgetFileSystemTraits() {
    const std::lock_guard<std::mutex> hold(g_mutex);
    g_known.clear();
}

struct timespec KeptTimeOn(int fd, const struct timespec& wanted) {
    const FileSystemTraits traits = TraitsOfFolder(fd);
    if (traits.dates == EDateRange::kAny) {
        return wanted;
    }
    struct timespec kept {};
    kept.tv_sec = traits.KeptTime(wanted.tv_sec);
    return kept;
}

}  // namespace storage
