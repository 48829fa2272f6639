/*
 * Prepares a storage folder for tests in the order the server needs: create it, write its storage
 * marker, then point the storage manager at it.
 */
#include "support/StorageFolder.h"

#include <boost/filesystem/operations.hpp>

#include "store/CFileSurveyor.h"
#include "store/detail/CResumeDownload.h"

namespace test_support {

bool UseNewStorageFolder(const boost::filesystem::path& folder) {
    boost::system::error_code error;
    boost::filesystem::create_directories(folder, error);
    // On any failure the storage manager keeps its old folder.
    if (error || !CFileSurveyor::WriteStorageMarker(folder)) {
        return false;
    }
    CFileSurveyor::Instance()->SetMainFolder(folder);
    return true;
}

boost::filesystem::path UploadTmpOf(const boost::filesystem::path& target) {
    return CResumeDownload::GetTmpPath(target);
}

}  // namespace test_support
