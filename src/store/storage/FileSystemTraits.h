#pragma once
// What the file system under a storage folder keeps of a file's date, found
// once per mounted file system. ext4, xfs, btrfs and NTFS keep any date a
// device sends to the second; exFAT and FAT keep only 1980-01-01 to
// 2107-12-31 (FAT also only even seconds), and exFAT through exfat-fuse
// shows its own clamp only after the next mount. A stored file is the
// device's version when its date is what this file system makes of the
// device's date, so a date a disk cannot keep never asks for the file
// again.
//
// It also tells which names the file system refuses: the characters
// : * ? " < > | \ (exFAT, NTFS with Windows names), a trailing dot or space
// and the reserved device names "CON", "AUX" and the like (NTFS with Windows
// names), and whether it folds letter case (exFAT, FAT). store/SafeNames.h
// stores such names under names it takes.
//
// Kernel FAT and exFAT are told by their type; the names, and the dates of
// a FUSE file system (exfat-fuse, ntfs-3g), by probes made once with hidden
// files in the folder asked about and removed at once.
//
// Thread-safe: the traits found are kept per mount for the process.

#include <time.h>

#include <ctime>
#include <string>

namespace storage {

enum class EDateRange {
    kAny,        // every date, to the second
    kExFat,      // 1980-01-01 00:00:00 to 2107-12-31 23:59:59, to the second
    kFat,        // the same range, even seconds only
};

struct FileSystemTraits {
    EDateRange dates = EDateRange::kAny;
    // The characters of : * ? " < > | \ that a name may not hold here.
    std::string refusedCharacters;
    // A name may not end with a dot or a space.
    bool refusesTrailingDotOrSpace = false;
    // "CON", "PRN", "AUX", "NUL", "COM1".."COM9", "LPT1".."LPT9", with or
    // without an extension, in any letter case, are refused.
    bool refusesDeviceNames = false;
    // Two names that differ in letter case only name one file.
    bool foldsCase = false;

    // The last-write time this file system keeps when `seconds` is set.
    std::time_t KeptTime(std::time_t seconds) const;
    // True when a stored last-write time `stored` is what this file system
    // keeps of the device's date `wanted`.
    bool SameDate(std::time_t stored, std::time_t wanted) const {
        return KeptTime(stored) == KeptTime(wanted);
    }
};

// The traits of the file system holding the folder open as `folderFd`
// (probed there the first time its mount is met). A folder that cannot be
// asked gets the traits of a file system that keeps every date.
FileSystemTraits TraitsOfFolder(int folderFd);

// The last-write time to set on the file open as `fd` so that its file
// system keeps it as set: `wanted` itself where every date is kept, else
// the whole second KeptTime gives. A file system whose traits were not yet
// found in one of its folders (TraitsOfFolder) keeps every date.
struct timespec KeptTimeOn(int fd, const struct timespec& wanted);

// Forgets what was found: a mount's numbers are given to the next disk
// mounted after it. Called whenever the storage folder is opened afresh.
void ForgetFileSystemTraits();

}  // namespace storage
