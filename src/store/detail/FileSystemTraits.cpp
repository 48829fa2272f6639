#include "store/detail/FileSystemTraits.h"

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

// A mount: its device number and mount id (a device number alone is reused
// by the next FUSE mount).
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

// Whether the file system takes the hidden name `stem` + `tail` in the
// folder: a new empty file made and removed again.
EProbe ProbeName(int folderFd, const std::string& tail) {
    const std::string name = ".vortansync-probe-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_probeCounter.fetch_add(1)) + tail;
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

// The traits of a FUSE file system: exFAT refuses ':' and takes a trailing
// dot; NTFS takes ':' or, with Windows names enforced, refuses both.
bool ProbeFuse(int folderFd, FileSystemTraits& traits) {
    const EProbe colon = ProbeName(folderFd, ":");
    if (colon == EProbe::kUnknown) {
        return false;
    }
    if (colon == EProbe::kTaken) {
        return true;
    }
    const EProbe dot = ProbeName(folderFd, ".");
    if (dot == EProbe::kUnknown) {
        return false;
    }
    if (dot == EProbe::kTaken) {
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
    } else if (type == kFuseMagic && !ProbeFuse(folderFd, traits)) {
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
