// The desktop user's own files: preferences key file, autostart entry,
// bookmarks.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/GtkBookmarks.h"
#include "platform/KeyFileUserDefaults.h"
#include "platform/UserFolders.h"
#include "platform/XdgAutostart.h"
#include "platform/PlatformTestSupport.h"

namespace {

// The whole file is read into one string; a missing file reads as empty.
std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using KeyFileUserDefaults = TempFolderTest;

// The folder "VORTAN Sync" does not exist yet, so Synchronize has to create it.
TEST_F(KeyFileUserDefaults, StoresOnlyWhatWasSetAndReadsItBack) {
    const std::string file = folder + "/VORTAN Sync/user-defaults.conf";
    {
        platform::CKeyFileUserDefaults defaults(file);
        // Registered values are only defaults: GetBool returns them while no file exists, and
        // returns false for a key never registered.
        defaults.RegisterBool("ShowNotifiations", true);
        defaults.RegisterStringList("SelectedDevices", {"unused"});
        EXPECT_FALSE(defaults.UserFileExists());
        EXPECT_TRUE(defaults.GetBool("ShowNotifiations"));
        EXPECT_FALSE(defaults.GetBool("Unknown"));
        // The items include ';', '\', a line break and an empty string. Reading them back
        // unchanged below shows that the list encoding survives all of them.
        defaults.SetStringList("SelectedDevices", {"AA:01", "semi;colon", "back\\slash", "line\nbreak", ""});
        ASSERT_TRUE(defaults.Synchronize());
        EXPECT_TRUE(defaults.UserFileExists());
    }
    struct stat info {};
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(std::string::npos, Read(file).find("ShowNotifiations"));  // registered only

    platform::CKeyFileUserDefaults again(file);
    again.RegisterBool("ShowNotifiations", true);
    EXPECT_TRUE(again.GetBool("ShowNotifiations"));
    EXPECT_EQ((std::vector<std::string>{"AA:01", "semi;colon", "back\\slash", "line\nbreak", ""}),
              again.GetStringList("SelectedDevices"));
    // A value set explicitly overrides the registered default. After Synchronize, a fresh reader
    // whose default is true still sees false.
    again.SetBool("ShowNotifiations", false);
    ASSERT_TRUE(again.Synchronize());
    platform::CKeyFileUserDefaults third(file);
    third.RegisterBool("ShowNotifiations", true);
    EXPECT_FALSE(third.GetBool("ShowNotifiations"));
}

TEST(KeyFileList, DecodesWhatOthersMayHaveWritten) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // A trailing ';' is optional, "\;" is a literal ';', a lone ';' gives one empty item, and a
    // final '\' with nothing after it stays as it is.
    const Case kCases[] = {
        {"", {}},
        {"a;b;", {"a", "b"}},
        {"a;b", {"a", "b"}},  // last item without its ';'
        {"a\\;b;", {"a;b"}},
        {";", {""}},
        {"a\\", {"a\\"}},  // a lone '\' at the end is kept
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.items, platform::CKeyFileUserDefaults::DecodeList(c.text));
    }
}

// Only the [Defaults] group counts, so [Other]'s false is ignored. CRLF line ends are accepted,
// and a line without '=' or with an empty key is skipped without losing the rest. The file's true
// wins over the registered false.
TEST_F(KeyFileUserDefaults, AForeignFileOnlyLendsTheDefaultsGroup) {
    const std::string file = folder + "/user-defaults.conf";
    std::ofstream(file) << "# written by hand\n[Other]\nShowNotifiations=false\n[Defaults]\r\n"
                           "ShowNotifiations=true\r\nbroken line\n=nokey\n";
    platform::CKeyFileUserDefaults defaults(file);
    defaults.RegisterBool("ShowNotifiations", false);
    EXPECT_TRUE(defaults.GetBool("ShowNotifiations"));
}

using XdgAutostart = TempFolderTest;

// The autostart folder does not exist yet, and the program path holds a space and double quotes.
TEST_F(XdgAutostart, EnablesDisablesAndSeesEntriesThatDoNotStartUs) {
    const std::string entry = folder + "/autostart/vortan-sync.desktop";
    const std::string program = "/opt/vortan \"sync\"/bin/vortan-sync";
    platform::CXdgAutostart autostart(entry, program);
    int changes = 0;
    autostart.SetChangeObserver([&changes] { ++changes; });
    EXPECT_FALSE(autostart.IsEnabled());

    ASSERT_TRUE(autostart.SetEnabled(true));
    EXPECT_TRUE(autostart.IsEnabled());
    // The path is quoted and its inner '"' becomes \" on the command line. The key file then
    // doubles the backslash, so the file holds \\".
    EXPECT_NE(std::string::npos,
              Read(entry).find("Exec=\"/opt/vortan \\\\\"sync\\\\\"/bin/vortan-sync\"\n"));
    // Comparing after its own SetEnabled, the object sees no difference to report.
    autostart.NotifyIfChanged();
    EXPECT_EQ(0, changes);  // our own change is not news

    struct Case {
        const char* content;
        bool enabled;
    };
    // ExecValue builds the same Exec value the class writes for this program without environment
    // settings.
    const std::string exec = "Exec=" + platform::CXdgAutostart::ExecValue({program}) + "\n";
    const Case kCases[] = {
        {"Exec=/usr/bin/other\n", false},
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"Name=VORTAN Sync\n", true},
    };
    // Rows that do not start with "Exec" get our Exec line first. Only the first row therefore
    // runs another program, while Hidden=true and X-GNOME-Autostart-enabled=false switch off an
    // entry that does run ours.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.content);
        std::ofstream(entry) << "[Desktop Entry]\n" << (std::string(c.content).rfind("Exec", 0) == 0 ? "" : exec) << c.content;
        EXPECT_EQ(c.enabled, autostart.IsEnabled());
    }
    // The last case left it on; a change made elsewhere reaches the observer.
    ::unlink(entry.c_str());
    // The entry vanished from outside, so exactly one change is reported.
    autostart.NotifyIfChanged();
    EXPECT_EQ(1, changes);

    ASSERT_TRUE(autostart.SetEnabled(true));
    ASSERT_TRUE(autostart.SetEnabled(false));
    EXPECT_FALSE(autostart.IsEnabled());
    // Disabling when there is no entry still succeeds.
    EXPECT_TRUE(autostart.SetEnabled(false));  // already off
}

TEST_F(XdgAutostart, StartsTheSameInstallationAndNoOtherCountsAsOurs) {
    const std::string entry = folder + "/autostart/vortan-sync.desktop";
    const std::string program = "/opt/vortan/bin/vortan-sync";
    platform::CXdgAutostart autostart(entry, program, {"VORTAN_SYNC_HOME=/home/u/My 100% $Sync\\/"});
    // Traced: "100%" becomes "100%%", "$Sync" becomes "\$Sync" and "\/" becomes "\\/" on the
    // command line. The key file then doubles each backslash, giving "\\$Sync" and "\\\\/".
    ASSERT_TRUE(autostart.SetEnabled(true));
    // Quoted and escaped for the command line ('$', '\\', a doubled '%'),
    // then for the key file (every '\\' doubled).
    EXPECT_NE(std::string::npos,
              Read(entry).find("Exec=\"env\" \"VORTAN_SYNC_HOME=/home/u/My 100%% \\\\$Sync"
                               "\\\\\\\\/\" \"/opt/vortan/bin/vortan-sync\"\n"))
        << Read(entry);
    EXPECT_TRUE(autostart.IsEnabled());

    // An entry that runs the program bare starts another installation.
    std::ofstream(entry) << "[Desktop Entry]\nExec=" << platform::CXdgAutostart::ExecValue({program})
                         << "\n";
    // This installation runs the program through env with its setting, so a bare Exec is another
    // installation's entry.
    EXPECT_FALSE(autostart.IsEnabled());
}

using GtkBookmarks = TempFolderTest;

TEST_F(GtkBookmarks, AddsAFolderOnceAndKeepsTheOthers) {
    const std::string file = folder + "/gtk-3.0/bookmarks";
    platform::CGtkBookmarks bookmarks(file);
    // The bookmarks folder is created with mode 0700 before the file is written into it.
    ASSERT_TRUE(platform::MakeFolders(folder + "/gtk-3.0", 0700));
    // Add has to supply the missing line break before appending.
    std::ofstream(file) << "file:///home/u/Music Music";  // no final line break
    // With and without a trailing '/', the path names one folder, so the second Add adds nothing.
    // The URI drops the '/' and writes the space as %20.
    ASSERT_TRUE(bookmarks.Add("/var/lib/VORTAN Sync/VORTANSyncStorage/"));
    ASSERT_TRUE(bookmarks.Add("/var/lib/VORTAN Sync/VORTANSyncStorage"));
    EXPECT_EQ(
        "file:///home/u/Music Music\n"
        "file:///var/lib/VORTAN%20Sync/VORTANSyncStorage\n",
        Read(file));
    // A relative path is refused.
    EXPECT_FALSE(bookmarks.Add("relative/folder"));

    // The storage moved: its bookmark follows it, in its place, and the
    // others stay as they were.
    std::ofstream(file, std::ios::app) << "file:///srv/other Other\n";
    // The moved folder's line is replaced where it stands, and its neighbours keep their order.
    ASSERT_TRUE(bookmarks.Replace("/var/lib/VORTAN Sync/VORTANSyncStorage/", "/media/disk/Store"));
    // Replacing a path that was never bookmarked succeeds and leaves the file unchanged, as the
    // comparison below shows.
    ASSERT_TRUE(bookmarks.Replace("/never/bookmarked", "/media/disk/Other"));
    EXPECT_EQ(
        "file:///home/u/Music Music\n"
        "file:///media/disk/Store\n"
        "file:///srv/other Other\n",
        Read(file));
    // '%' becomes %25, '#' becomes %23, each non-ASCII byte becomes %XX in uppercase hex, and '/'
    // is kept.
    EXPECT_EQ("file:///a%25b/%C3%A9%23", platform::CGtkBookmarks::FileUri("/a%b/\xc3\xa9#"));
}

// An absolute XDG_CONFIG_HOME is used without its trailing '/'. A relative one is ignored in
// favour of HOME plus "/.config".
TEST(UserConfigFolder, FollowsXdgConfigHomeThenHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied because the pointers getenv returned may not survive the setenv calls
    // below.
    const std::string keepConfig = savedConfig ? savedConfig : "";
    const std::string keepHome = savedHome ? savedHome : "";

    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg/", 1);
    EXPECT_EQ("/tmp/cfg", platform::UserConfigFolder());
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ("/home/someone/.config", platform::UserConfigFolder());

    // Each variable is restored to its saved value, or unset if it was unset at the start.
    savedConfig ? ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    savedHome ? ::setenv("HOME", keepHome.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
