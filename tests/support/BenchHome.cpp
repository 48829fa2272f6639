/*
 * Makes the application folder a bench program works in. A fresh temporary folder is created and
 * named in VORTAN_SYNC_HOME, the settings are loaded from its config file, and its storage folder
 * becomes the media store's main folder. An empty path means a step failed.
 */
#include "support/BenchHome.h"

#include <stdlib.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"
#include "support/StorageFolder.h"

namespace test_support {

boost::filesystem::path PrepareBenchHome(std::string pattern) {
    // mkdtemp replaces the trailing XXXXXX of the local copy in place, so `home` points into
    // `pattern` and stays valid until the function returns.
    const char* home = ::mkdtemp(&pattern[0]);
    if (home == nullptr) {
        return boost::filesystem::path();
    }
    ::setenv("VORTAN_SYNC_HOME", home, 1);
    const boost::filesystem::path root(home);
    CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg")));
    if (!UseNewStorageFolder(root / "storage")) {
        return boost::filesystem::path();
    }
    return root;
}

}  // namespace test_support
