/*
 * Checks the path helpers. The application folder is the VORTAN_SYNC_HOME variable with a slash
 * added, and local names are appended to it exactly as given. The default storage folder lies
 * below it, backslashes are turned into slashes, and web names are resolved next to the
 * executables folder.
 */
#include "foundation/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/TextHelpers.h"

namespace {

TEST(AppPaths, ApplicationFolderComesFromTheEnvironmentAndEndsWithSlash) {
    const char* home = std::getenv("VORTAN_SYNC_HOME");
    // The variable must be set for the run, and the test stops here if it is not.
    ASSERT_NE(nullptr, home);
    EXPECT_EQ(std::string(home) + "/", ApplicationFolder());
    EXPECT_EQ(utf8_to_utf16(ApplicationFolder()), std::wstring(GetAllUsersApplicationPath()));
}

TEST(AppPaths, LocalNamesAreAppendedWithoutASeparator) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // An empty name yields the folder itself, and "a/../b" stays unresolved.
    const Case kCases[] = {
        {"config.cfg", ApplicationFolder() + "config.cfg"},
        {"", ApplicationFolder()},
        {"Pending/", ApplicationFolder() + "Pending/"},
        {"a/../b", ApplicationFolder() + "a/../b"},  // nothing normalised
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, GenerateLocalFileFullName(c.name));
    }
}

TEST(AppPaths, DefaultStorageFolder) {
    EXPECT_EQ(utf8_to_utf16(ApplicationFolder() + "VORTANSyncStorage/"), GetDefaultMainFolderPathW());
}

TEST(AppPaths, NormalizePathTurnsBackslashes) {
    EXPECT_EQ("a/b/c/", NormalizePath("a\\b/c\\"));
    EXPECT_EQ("", NormalizePath(""));
}

// The build puts executables in <build>/bin and the web files in
// <build>/www, side by side.
TEST(AppPaths, WebNamesSitBesideTheExecutablesFolder) {
    const std::string executable = GetExecutablePath();
    ASSERT_FALSE(executable.empty());
    // For example, "/x/build/bin/app" gives binFolder "/x/build/bin" and buildFolder "/x/build/",
    // slash included.
    const std::string binFolder = executable.substr(0, executable.rfind('/'));
    ASSERT_EQ("/bin", binFolder.substr(binFolder.size() - 4));
    const std::string buildFolder = binFolder.substr(0, binFolder.rfind('/') + 1);
    EXPECT_EQ(buildFolder + "www", GenerateWebFullName("www"));
    EXPECT_EQ(buildFolder + "www/fr.dat", GetFirstRunMarkerPath());
    // An empty name yields the build folder with its trailing slash.
    EXPECT_EQ(buildFolder, GenerateWebFullName(""));
}

}  // namespace
