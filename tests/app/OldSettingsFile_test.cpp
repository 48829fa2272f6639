// The storage folder out of the previous version's settings file, which is
// outside input: damaged lines, odd values, files that are no files.

#include "app/OldSettingsFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsValue.h"

namespace {

const char kDefault[] = "/media/VORTANSyncStorage";

// A settings file holding one value `name` in namespace "Media", written by
// the settings writer, with `bytes` as its value.
std::string FileWith(const std::string& name, const std::string& bytes) {
    CVRSettingsNameSpace root(nullptr, "Root");
    root.FindNameSpaceAndCreate("Devices/Device1")->FindOrAddValue("DeviceName")->SetStdString("x");
    root.FindNameSpaceAndCreate("Media")->FindOrAddValue(name)->AppendBinary(bytes);
    std::ostringstream out;
    root.PrintNameSpaceToStream(out);
    return out.str();
}

std::string Wide(const std::wstring& text) {
    CVRSettingsNameSpace root(nullptr, "Root");
    CVRSettingsValue* value = root.FindOrAddValue("v");
    value->SetWString(text);
    return value->ToStdString();
}

TEST(StorageFolderFromSettings, DecodesTheWideValueOrFallsBack) {
    struct Case {
        const char* name;
        std::string file;
        bool ok;
        std::string folder;
    };
    const std::string accents = "/Volumes/Données/été \"2019\"\n";
    const Case kCases[] = {
        // Bytes above 0x7f, a quote (doubled in the file) and a line feed
        // (a continuation line) all come back.
        {"non-ASCII path", FileWith("MainFolder", Wide(L"/Volumes/Données/été \"2019\"\n")), true,
         accents},
        {"emoji", FileWith("MainFolder", Wide(L"/srv/\U0001F600")), true, "/srv/\xF0\x9F\x98\x80"},
        {"no such value", FileWith("ServerName", Wide(L"/x")), true, kDefault},
        {"empty file", "", true, kDefault},
        {"length not a multiple of four", FileWith("MainFolder", Wide(L"/x") + "a"), true, kDefault},
        {"surrogate", FileWith("MainFolder", Wide(L"/") + std::string("\x00\xD8\x00\x00", 4)), true,
         kDefault},
        {"above U+10FFFF", FileWith("MainFolder", std::string("\x00\x00\x11\x00", 4)), true, kDefault},
        {"NUL inside", FileWith("MainFolder", Wide(L"/a") + std::string(4, '\0') + Wide(L"/b")), true,
         kDefault},
        {"relative path", FileWith("MainFolder", Wide(L"media/store")), false, ""},
        {"empty value", FileWith("MainFolder", ""), false, ""},
        {"line starting with a tab", "[Root]\n\t{MainFolder} = \"\"\n[/Root]\n", false, ""},
        {"unterminated value", "[Root]\n    [Media]\n        {MainFolder} = \"/\n", false, ""},
        {"first tag not Root", "[Media]\n", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<std::string> folder = StorageFolderFromSettings(c.file, kDefault, &problem);
        ASSERT_EQ(c.ok, folder.has_value()) << problem;
        if (c.ok) {
            EXPECT_EQ(c.folder, *folder);
        } else {
            EXPECT_FALSE(problem.empty());
        }
    }
}

TEST(ReadOldSettingsFile, OnlyARegularFileIsRead) {
    char pattern[] = "/tmp/old settings XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string folder = pattern;
    std::ofstream(folder + "/config.cfg") << "[Root]\n";
    ASSERT_EQ(0, ::mkfifo((folder + "/pipe").c_str(), 0600));

    const OldSettingsContents file = ReadOldSettingsFile(folder + "/config.cfg");
    EXPECT_EQ(OldSettingsContents::Status::eRead, file.status);
    EXPECT_EQ("[Root]\n", file.bytes);
    EXPECT_EQ(OldSettingsContents::Status::eMissing, ReadOldSettingsFile(folder + "/none").status);
    // A folder, and a pipe that nobody writes (which must not block).
    for (const char* name : {"", "/pipe"}) {
        SCOPED_TRACE(name);
        const OldSettingsContents other = ReadOldSettingsFile(folder + name);
        EXPECT_EQ(OldSettingsContents::Status::eUnreadable, other.status);
        EXPECT_FALSE(other.error.empty());
    }
    boost::filesystem::remove_all(folder);
}

}  // namespace
