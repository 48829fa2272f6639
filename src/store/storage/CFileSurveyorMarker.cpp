// The storage marker: the hidden file that tells the storage folder from
// whatever else a path may lead to (the empty mount point of a disk that is
// not mounted, a folder made in its place), and how a folder gets it.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"
#include "foundation/TextHelpers.h"
#include "store/CSettingsManager.h"

const char CFileSurveyor::kStorageMarkerName[] = ".vortansync-storage";

namespace {

// What a person who finds the file reads; the server looks only at the
// file's presence.
const char kStorageMarkerText[] =
    "This folder is the storage folder of VORTAN Sync.\n"
    "The server serves phones from it only while this file is here: keep it.\n";

}  // namespace

CFileSurveyor::path CFileSurveyor::MountPointOf(const path& p) {
    boost::system::error_code error;
    path at = boost::filesystem::absolute(p, error);
    if (error) {
        at = p;
    }
    struct stat info {};
    while (::stat(at.c_str(), &info) != 0) {
        if (!at.has_parent_path() || at.parent_path() == at) {
            return at;
        }
        at = at.parent_path();
    }
    // Up while the parent is on the same file system: the highest such
    // folder is where it is mounted.
    for (;;) {
        const path parent = at.parent_path();
        struct stat above {};
        if (parent.empty() || parent == at || ::stat(parent.c_str(), &above) != 0 ||
            above.st_dev != info.st_dev) {
            return at;
        }
        at = parent;
    }
}

bool CFileSurveyor::RecreateLandsElsewhere(std::string& recorded, std::string& landing) const {
    const std::wstring known = CSettingsManager::RetrieveMarkedFolderMount();
    if (known.empty()) {
        return false;
    }
    recorded = utf16_to_utf8(known);
    landing = MountPointOf(GetMainFolder()).string();
    return landing != recorded;
}

std::string CFileSurveyor::DescribeMissingStorage() const {
    if (MainFolderExists()) {
        return std::string();
    }
    const path folder = GetMainFolder();
    const std::string recorded = utf16_to_utf8(CSettingsManager::RetrieveMarkedFolderMount());
    const bool diskAway = !recorded.empty() && recorded != "/" &&
                          MountPointOf(folder).string() != recorded;
    if (diskAway) {
        return "its disk (mounted at " + recorded + ") is not mounted";
    }
    struct stat found {};
    if (::stat(folder.c_str(), &found) != 0) {
        return "it was renamed, moved or deleted";
    }
    if (!S_ISDIR(found.st_mode)) {
        return "something other than a folder is at its path";
    }
    return std::string("its marker ") + kStorageMarkerName + " was removed";
}

bool CFileSurveyor::StorageFreeSpace(unsigned long long& bytes) const {
    struct statvfs space {};
    if (::statvfs(GetMainFolder().c_str(), &space) != 0) {
        return false;
    }
    bytes = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    return true;
}

bool CFileSurveyor::HoldsStorageMarker(const path& folder) {
    struct stat marker {};
    return ::fstatat(AT_FDCWD, (folder / kStorageMarkerName).c_str(), &marker,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(marker.st_mode);
}

bool CFileSurveyor::WriteStorageMarker(const path& folder) {
    if (HoldsStorageMarker(folder)) {
        return true;
    }
    // Written whole, synced, then renamed into place and the folder synced;
    // the folder's own name in its parent too (it is often just made): once
    // a caller goes on, the marked folder survives a power cut.
    if (!WriteFileAtomically((folder / kStorageMarkerName).string(), kStorageMarkerText, 0644)) {
        CVRLog::LogData("WriteStorageMarker: the storage folder " + folder.string() +
                        " could not be marked");
        return false;
    }
    // "/srv/store/" names /srv/store, whose parent is /srv.
    const path named = folder.filename() == "." ? folder.parent_path() : folder;
    const path parent = named.has_parent_path() ? named.parent_path() : path(".");
    if (!SyncFolder(parent.string())) {
        CVRLog::LogData("WriteStorageMarker: the folder " + parent.string() +
                        " could not be synced: " + std::strerror(errno));
        return false;
    }
    return true;
}
