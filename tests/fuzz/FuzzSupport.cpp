#include "fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <boost/filesystem.hpp>

#include "foundation/CVRLog.h"
#include "foundation/XmlText.h"

namespace fuzz_support {
namespace {

std::string g_home;

void RemoveHome() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(g_home, ignored);
}

}  // namespace

void PrepareProcess() {
    if (!g_home.empty()) {
        return;
    }
    // A space in the name, like the real application folder.
    char pattern[] = "/tmp/vortan fuzz XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (folder == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_home = std::string(folder) + "/";
    ::setenv("VORTAN_SYNC_HOME", folder, 1);
    CVRLog::SetLogFileName("/dev/null");
    std::atexit(RemoveHome);
}

const std::string& TemporaryHome() {
    return g_home;
}

bool CarriedAsIs(const std::string& value) {
    // The writer's fix-up takes a whole document and passes over its
    // declaration; a value that itself starts with "<?xml" must still be
    // looked at in full, so it goes in behind a blank.
    const std::string probe = " " + value;
    return MakeXml10Carriable(probe) == probe;
}

}  // namespace fuzz_support
