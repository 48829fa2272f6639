// The process-wide facade: unusable before Initialize, loads once, and
// forwards every call to its one store.

#include "foundation/CVRSettings.h"

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "foundation/TextHelpers.h"

using settings_test::CScratchFolder;
using settings_test::ReadWholeFile;
using settings_test::WriteWholeFile;

namespace {
enum class Priority : int { eLow = 0, eHigh = 1 };
}  // namespace

// One test only: the facade's store lives for the whole process.
TEST(CVRSettings, InitializeOnceThenEveryCallReachesTheFile) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");

    // Before Initialize nothing is stored and nothing pretends to be.
    EXPECT_EQ("d", CVRSettings::GetStdString("V", "P", "d", true));
    EXPECT_FALSE(CVRSettings::SetStdString("V", "P", "x", true));
    EXPECT_FALSE(CVRSettings::Commit());

    WriteWholeFile(path, "[Root]\n    [Media]\n        {MainFolder} = \"old\"\n    [/Media]\n[/Root]\n");
    ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(path)));
    EXPECT_EQ("old", CVRSettings::GetStdString("MainFolder", "Media", "", true));
    // A later Initialize changes nothing, not even the file's path.
    EXPECT_TRUE(CVRSettings::Initialize(utf8_to_utf16(folder.File("other.cfg"))));

    ASSERT_TRUE(CVRSettings::SetInt("SyncPriority", "Media/Devices/0", Priority::eHigh, true));
    ASSERT_TRUE(CVRSettings::SetWString("DeviceName", "Media/Devices/0", L"Phone", true));
    ASSERT_TRUE(CVRSettings::SetBinary("Secret", "Web", {0, 1, 2}, true));
    int priority = 0;
    EXPECT_TRUE(CVRSettings::GetInt("SyncPriority", "Media/Devices/0", 0, &priority, true));
    EXPECT_EQ(1, priority);
    EXPECT_EQ(L"Phone", CVRSettings::GetWString("DeviceName", "Media/Devices/0", L"", true));
    EXPECT_EQ((std::vector<std::string>{"Devices"}), CVRSettings::GetSubNameSpaces("Media", true));

    CVRSettings::StartTransaction();
    ASSERT_TRUE(CVRSettings::SetBool("AllowBrowsing", "Media/Devices/0", true, true));
    EXPECT_EQ(std::string::npos, ReadWholeFile(path).find("AllowBrowsing"));
    ASSERT_TRUE(CVRSettings::Commit());
    EXPECT_NE(std::string::npos, ReadWholeFile(path).find("{AllowBrowsing} = \"1\""));

    bool saved = false;
    EXPECT_TRUE(CVRSettings::RemoveNameSpace("Media/Devices/0", true, &saved));
    EXPECT_TRUE(saved);
    EXPECT_EQ(std::string::npos, ReadWholeFile(path).find("Phone"));
    EXPECT_FALSE(settings_test::Exists(folder.File("other.cfg")));
}
