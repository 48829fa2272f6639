// The main of every test binary: gives the process a fresh application
// folder (its name holds a space, like the real one) before any test runs,
// and removes it afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <string>

int main(int argc, char** argv) {
    char pattern[] = "/tmp/vortan sync test XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (folder == nullptr) {
        return 2;
    }
    ::setenv("VORTAN_SYNC_HOME", folder, 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
    return rc;
}
