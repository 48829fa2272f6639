#pragma once
// An ext4 file system in a small image file, loop-mounted over a folder, for
// tests that must see what a disk holds rather than what the page cache
// shows: a copy of the image taken while a server writes is the disk as a
// power cut leaves it (mounting the copy replays its journal), and a lazy
// unmount is a disk unplugged under a running server.
//
//     test_support::CLoopDisk disk(ApplicationFolder() + "disk.img", home);
//     ASSERT_TRUE(disk.Create(64));
//     ... a server writes below `home` ...
//     ASSERT_TRUE(disk.CutPowerInto(ApplicationFolder() + "cut.img"));
//
// Also exFAT (exfat-fuse) and NTFS (ntfs-3g, with or without Windows names
// enforced) images, for what the disks people keep their photos on do.
//
// Needs root, mkfs.ext4 (or mkfs.exfat, mkntfs) and loop devices (Unavailable() tells which is
// missing). Whatever it mounted is unmounted, and with it its loop device
// detached, when it goes, also when a test fails half way: declare it
// before whatever keeps files open below the mount point (a server
// process), so that ends first. One thread at a time; not copyable.

#include <string>
#include <vector>

namespace test_support {

enum class EDiskFormat { kExt4, kExFat, kNtfs, kNtfsWindowsNames };

class CLoopDisk {
public:
    // The image file and the folder it is mounted over (made when missing).
    CLoopDisk(std::string image, std::string mountPoint, EDiskFormat format = EDiskFormat::kExt4);
    ~CLoopDisk();
    CLoopDisk(const CLoopDisk&) = delete;
    CLoopDisk& operator=(const CLoopDisk&) = delete;

    // Why no loop-mounted ext4 can be made here (not root, no mkfs.ext4, no
    // loop device); empty when it can.
    static std::string Unavailable(EDiskFormat format = EDiskFormat::kExt4);

    // Makes an image of `megabytes` with a fresh file system and mounts it. False
    // when a step failed (Failure() says which).
    bool Create(int megabytes);
    // Mounts the image (again) over the mount point, made when missing; its
    // journal is replayed first. False when mounting failed.
    bool Mount();
    // Unmounts and waits until the file system is gone. False when it is
    // busy or was not mounted.
    bool Unmount();
    // Detaches the file system at once (umount -l): the folder shows what
    // lies beneath it, while files opened before stay usable.
    bool UnmountLazily();

    // Copies the image as it is at this instant, which is what the disk
    // holds after a power cut now, to `copy`. False when the copy failed.
    bool CutPowerInto(const std::string& copy) const;
    // Makes every fsync made so far on the file system's journal land as a
    // power cut would find it: syncs a file of its own on the disk, which
    // commits the journal (ext4 commits every few seconds by itself, and
    // any writer's fsync commits at once). Data still only in the page
    // cache stays there.
    bool CommitJournal() const;

    const std::string& MountPoint() const { return m_mountPoint; }
    const std::string& Image() const { return m_image; }
    bool Mounted() const { return m_mounted; }
    // The last failing step with its output.
    const std::string& Failure() const { return m_failure; }

private:
    // Runs the tool `argv` (an absolute path first); false, with Failure()
    // naming `what`, when it did not succeed.
    bool Run(const std::string& what, const std::vector<std::string>& argv);

    const std::string m_image;
    const std::string m_mountPoint;
    const EDiskFormat m_format;
    bool m_mounted = false;
    std::string m_failure;
};

}  // namespace test_support
