#include "support/StorageFolder.h"

#include <boost/filesystem/operations.hpp>

#include "store/CFileSurveyor.h"

namespace test_support {

bool UseNewStorageFolder(const boost::filesystem::path& folder) {
    boost::system::error_code error;
    boost::filesystem::create_directories(folder, error);
    if (error || !CFileSurveyor::WriteStorageMarker(folder)) {
        return false;
    }
    CFileSurveyor::Instance()->SetMainFolder(folder);
    return true;
}

}  // namespace test_support
