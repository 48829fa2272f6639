// The storage marker: the hidden file that tells the storage folder from
// whatever else a path may lead to (the empty mount point of a disk that is
// not mounted, a folder made in its place), and how a folder gets it.
#include "store/CFileSurveyor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/DiskSync.h"

const char CFileSurveyor::kStorageMarkerName[] = ".vortansync-storage";

namespace {

// What a person who finds the file reads; the server looks only at the
// file's presence.
const char kStorageMarkerText[] =
    "This folder is the storage folder of VORTAN Sync.\n"
    "The server serves phones from it only while this file is here: keep it.\n";

}  // namespace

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
