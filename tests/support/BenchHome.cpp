#include "support/BenchHome.h"

#include <stdlib.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"

namespace test_support {

boost::filesystem::path PrepareBenchHome(std::string pattern) {
    const char* home = ::mkdtemp(&pattern[0]);
    if (home == nullptr) {
        return boost::filesystem::path();
    }
    ::setenv("VORTAN_SYNC_HOME", home, 1);
    const boost::filesystem::path root(home);
    boost::filesystem::create_directories(root / "storage");
    CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg")));
    CFileSurveyor::Instance()->SetMainFolder(root / "storage");
    return root;
}

}  // namespace test_support
