#include "support/LoopDisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <vector>

#include "foundation/UniqueFd.h"
#include "platform/ChildProcess.h"

namespace test_support {

namespace {

const char kMkfs[] = "/usr/sbin/mkfs.ext4";
const char kMkfsExFat[] = "/usr/sbin/mkfs.exfat";
const char kMkfsNtfs[] = "/usr/sbin/mkntfs";
const char kMountExFat[] = "/usr/sbin/mount.exfat-fuse";
const char kMountNtfs[] = "/usr/bin/ntfs-3g";

const char* MakerOf(EDiskFormat format) {
    switch (format) {
        case EDiskFormat::kExFat:
            return kMkfsExFat;
        case EDiskFormat::kNtfs:
        case EDiskFormat::kNtfsWindowsNames:
            return kMkfsNtfs;
        case EDiskFormat::kExt4:
            break;
    }
    return kMkfs;
}
const char kMount[] = "/usr/bin/mount";
const char kUmount[] = "/usr/bin/umount";

}  // namespace

CLoopDisk::CLoopDisk(std::string image, std::string mountPoint, EDiskFormat format)
    : m_image(std::move(image)), m_mountPoint(std::move(mountPoint)), m_format(format) {}

CLoopDisk::~CLoopDisk() {
    // At once when nothing uses it, so the next disk made over the same
    // image meets no file system still writing to it; lazily otherwise (a
    // test that failed with a file still open below the mount point), so
    // nothing stays mounted and the loop device goes with the last use.
    if (m_mounted && !Unmount()) {
        (void)UnmountLazily();
    }
}

std::string CLoopDisk::Unavailable(EDiskFormat format) {
    if (::geteuid() != 0) {
        return "mounting a loop device needs root";
    }
    boost::system::error_code error;
    if (!boost::filesystem::exists(MakerOf(format), error)) {
        return std::string("no ") + MakerOf(format);
    }
    const char* mounter = format == EDiskFormat::kExFat ? kMountExFat
                          : format == EDiskFormat::kExt4 ? nullptr
                                                         : kMountNtfs;
    if (mounter != nullptr && !boost::filesystem::exists(mounter, error)) {
        return std::string("no ") + mounter;
    }
    if (!boost::filesystem::exists("/dev/loop-control", error)) {
        return "this machine has no loop devices";
    }
    return std::string();
}

bool CLoopDisk::Run(const std::string& what, const std::vector<std::string>& argv) {
    std::string output;
    const platform::ChildResult result = platform::RunChild(argv, &output);
    if (!result.Succeeded()) {
        m_failure = what + ": " + result.Describe() + " " + output;
        return false;
    }
    return true;
}

bool CLoopDisk::Create(int megabytes) {
    {
        // A new file, never the old one emptied: a loop device of an earlier
        // disk still being let go keeps writing to the old file, and mount
        // would take such a device (with what it caches) for this image.
        ::unlink(m_image.c_str());
        const utils::CUniqueFd image(
            ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!image.IsValid() ||
            ::ftruncate(image.Get(), static_cast<off_t>(megabytes) * 1024 * 1024) != 0) {
            m_failure = "image " + m_image + " not made";
            return false;
        }
    }
    // No fast commits: an fsync must commit the whole journal, as
    // CommitJournal relies on.
    switch (m_format) {
        case EDiskFormat::kExFat:
            return Run("mkfs.exfat", {kMkfsExFat, m_image}) && Mount();
        case EDiskFormat::kNtfs:
        case EDiskFormat::kNtfsWindowsNames:
            return Run("mkntfs", {kMkfsNtfs, "-q", "-F", "-f", m_image}) && Mount();
        case EDiskFormat::kExt4:
            break;
    }
    return Run("mkfs.ext4", {kMkfs, "-q", "-F", "-O", "^fast_commit", m_image}) && Mount();
}

bool CLoopDisk::Mount() {
    boost::system::error_code error;
    boost::filesystem::create_directories(m_mountPoint, error);
    std::vector<std::string> argv = {kMount, "-o", "loop", m_image, m_mountPoint};
    if (m_format == EDiskFormat::kExFat) {
        argv = {kMount, "-t", "exfat-fuse", "-o", "loop", m_image, m_mountPoint};
    } else if (m_format == EDiskFormat::kNtfs) {
        argv = {kMount, "-t", "ntfs-3g", "-o", "loop", m_image, m_mountPoint};
    } else if (m_format == EDiskFormat::kNtfsWindowsNames) {
        argv = {kMount, "-t", "ntfs-3g", "-o", "loop,windows_names", m_image, m_mountPoint};
    }
    if (!Run("mount", argv)) {
        return false;
    }
    m_mounted = true;
    return true;
}

bool CLoopDisk::Unmount() {
    if (!m_mounted || !Run("umount", {kUmount, m_mountPoint})) {
        return false;
    }
    m_mounted = false;
    return true;
}

bool CLoopDisk::UnmountLazily() {
    if (!m_mounted || !Run("umount -l", {kUmount, "-l", m_mountPoint})) {
        return false;
    }
    m_mounted = false;
    return true;
}

bool CLoopDisk::CutPowerInto(const std::string& copy) const {
    // Into a new file, as Create makes its image: an earlier copy may still
    // be let go by its loop device.
    boost::system::error_code error;
    boost::filesystem::remove(copy, error);
    boost::filesystem::copy_file(m_image, copy, error);
    return !error;
}

bool CLoopDisk::CommitJournal() const {
    const std::string file = m_mountPoint + "/.journal-commit";
    const utils::CUniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    return fd.IsValid() && ::write(fd.Get(), "c", 1) == 1 && ::fsync(fd.Get()) == 0;
}

}  // namespace test_support
