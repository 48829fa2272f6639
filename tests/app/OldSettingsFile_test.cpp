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

// `file` with a line the settings reader refuses (a tab first) after its
// first line, as a damaged file of the previous version may hold anywhere.
std::string Damaged(const std::string& file) {
    const size_t firstLine = file.find('\n') + 1;
    return file.substr(0, firstLine) + "\tdamaged line\n" + file.substr(firstLine);
}

TEST(StorageFolderFromSettings, DecodesTheWideValueOrFallsBack) {
    struct Case {
        const char* name;
        std::string file;
        bool ok;
        std::string folder;
        bool damaged;
    };
    const std::string accents = "/Volumes/Données/été \"2019\"\n";
    const Case kCases[] = {
        // Bytes above 0x7f, a quote (doubled in the file) and a line feed
        // (a continuation line) all come back.
        {"non-ASCII path", FileWith("MainFolder", Wide(L"/Volumes/Données/été \"2019\"\n")), true,
         accents, false},
        {"emoji", FileWith("MainFolder", Wide(L"/srv/\U0001F600")), true, "/srv/\xF0\x9F\x98\x80",
         false},
        {"no such value", FileWith("ServerName", Wide(L"/x")), true, kDefault, false},
        {"empty file", "", true, kDefault, false},
        {"length not a multiple of four", FileWith("MainFolder", Wide(L"/x") + "a"), true, kDefault,
         false},
        {"surrogate", FileWith("MainFolder", Wide(L"/") + std::string("\x00\xD8\x00\x00", 4)), true,
         kDefault, false},
        {"above U+10FFFF", FileWith("MainFolder", std::string("\x00\x00\x11\x00", 4)), true,
         kDefault, false},
        {"NUL inside", FileWith("MainFolder", Wide(L"/a") + std::string(4, '\0') + Wide(L"/b")), true,
         kDefault, false},
        {"relative path", FileWith("MainFolder", Wide(L"media/store")), false, "", false},
        {"empty value", FileWith("MainFolder", ""), false, "", false},

        // Damage the reader refuses: the first "MainFolder" line is read
        // instead, split at its quotes.
        {"damaged elsewhere", Damaged(FileWith("MainFolder", Wide(L"/srv/Old Media"))), true,
         "/srv/Old Media", true},
        {"damaged, a doubled quote comes back as one",
         Damaged(FileWith("MainFolder", Wide(L"/srv/\"old\" media"))), true, "/srv/\"old\" media",
         true},
        {"damaged, text after the value",
         "[Root]\n\tx\n{MainFolder} = \"" + Wide(L"/srv/a") + "\" trailing\n", true, "/srv/a", true},
        {"damaged, no MainFolder line", Damaged(FileWith("ServerName", Wide(L"/x"))), true, kDefault,
         true},
        {"damaged, a value without quotes", "[Root]\n\tx\n    {MainFolder} = /srv\n", false, "",
         true},
        // Without its closing quote the value is empty: no absolute path.
        {"unterminated value", "[Root]\n    [Media]\n        {MainFolder} = \"/\n", false, "", true},
        // An empty value reads as one quote, which is no whole character.
        {"line starting with a tab", "[Root]\n\t{MainFolder} = \"\"\n[/Root]\n", true, kDefault,
         true},
        {"first tag not Root", "[Media]\n", true, kDefault, true},
        // The plain rule takes the file as UTF-8 text, which a wide path
        // with characters beyond ASCII is not: only the reader reads those.
        {"damaged, non-ASCII path", Damaged(FileWith("MainFolder", Wide(L"/srv/Médias"))), false, "",
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const OldStorageFolder found = StorageFolderFromSettings(c.file, kDefault);
        ASSERT_EQ(c.ok, found.folder.has_value()) << found.problem;
        EXPECT_EQ(c.damaged, found.damaged) << found.problem;
        if (c.ok) {
            EXPECT_EQ(c.folder, *found.folder);
        } else {
            EXPECT_FALSE(found.problem.empty());
        }
    }
    EXPECT_TRUE(
        StorageFolderFromSettings(Damaged(FileWith("MainFolder", Wide(L"/srv/Médias"))), kDefault)
            .unreadable);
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
