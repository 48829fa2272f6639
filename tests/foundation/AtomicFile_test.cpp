/*
 * Checks WriteFileAtomically, which either puts the complete new contents at a path with an exact
 * mode or leaves whatever stood there before. Contents come either as a string or from a producer
 * writing through a sink. After each write the folder listing is compared, so any temporary name
 * left behind makes the test fail. RemoveLeftoverTemporaries is checked against names of the
 * writer's temporary pattern and near misses that must survive.
 */
#include "foundation/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <string_view>

#include <boost/filesystem.hpp>

#include "SettingsTestSupport.h"

using settings_test::CFileSizeLimit;
using settings_test::CScratchFolder;
using settings_test::Exists;
using settings_test::ReadWholeFile;
using settings_test::WriteWholeFile;

namespace {

// Restores the process umask when the test ends.
class CUmaskGuard {
public:
    // umask returns the previous mask, which is kept so the destructor can put it back.
    explicit CUmaskGuard(mode_t mask) : m_old(::umask(mask)) {}
    ~CUmaskGuard() { ::umask(m_old); }

private:
    const mode_t m_old;
};

}  // namespace

TEST(WriteFileAtomically, CreatesOrReplacesWithExactModeDespiteUmask) {
    CScratchFolder folder;
    // Under a 022 mask the file is still expected to end up 0666, so the mode must be applied
    // regardless of the mask.
    CUmaskGuard mask(022);
    const std::string path = folder.File("config.cfg");
    struct Case {
        const char* what;
        std::string bytes;
        mode_t mode;
    };
    // The cases run in order on one path. "2" after "first\n" checks that a longer file is fully
    // replaced and not just overwritten at the front.
    const Case kCases[] = {
        {"new file", std::string("first\n"), 0666},
        {"replaces a longer file", std::string("2"), 0666},
        {"empty contents", std::string(), 0644},
        {"binary bytes", std::string("\0\n\"\xff", 4), 0666},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileAtomically(path, c.bytes, c.mode));
        EXPECT_EQ(c.bytes, ReadWholeFile(path));
        struct stat info;
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
        EXPECT_EQ(c.mode, info.st_mode & 07777);
        // No temporary file is left behind.
        EXPECT_EQ(std::set<std::string>{"config.cfg"}, folder.Entries());
    }
}

TEST(WriteFileAtomically, FailureLeavesWhateverStoodThere) {
    CScratchFolder folder;
    const std::string missingFolderPath = folder.File("missing/config.cfg");
    // A missing parent folder makes the write fail without creating that folder.
    ASSERT_FALSE(WriteFileAtomically(missingFolderPath, "x", 0666));
    EXPECT_FALSE(Exists(folder.File("missing")));

    // A folder standing where the file should be is not replaced.
    const std::string folderPath = folder.File("config.cfg");
    boost::filesystem::create_directory(folderPath);
    WriteWholeFile(folderPath + "/inside", "keep");
    // A directory at the target path makes the write fail, and the directory and its contents
    // stay.
    ASSERT_FALSE(WriteFileAtomically(folderPath, "x", 0666));
    EXPECT_TRUE(boost::filesystem::is_directory(folderPath));
    EXPECT_EQ("keep", ReadWholeFile(folderPath + "/inside"));
    EXPECT_EQ(std::set<std::string>{"config.cfg"}, folder.Entries());
}

TEST(WriteFileAtomically, FullDiskKeepsThePreviousContents) {
    CScratchFolder folder;
    const std::string path = folder.File("hashes.cfg");
    ASSERT_TRUE(WriteFileAtomically(path, "old contents\n", 0666));
    {
        // The braces end the limit before the old contents are read back.
        CFileSizeLimit limit(64);
        EXPECT_FALSE(WriteFileAtomically(path, std::string(4096, 'n'), 0666));
    }
    EXPECT_EQ("old contents\n", ReadWholeFile(path));
    EXPECT_EQ(std::set<std::string>{"hashes.cfg"}, folder.Entries());
}

TEST(WriteFileAtomically, NoNamedTemporaryExistsWhileTheFileIsWritten) {
    CScratchFolder folder;
    const std::string path = folder.File("hashes.cfg");
    ASSERT_TRUE(WriteFileAtomically(path, "old", 0600));
    // A process killed while it writes leaves nothing: the temporary file
    // has no name until it is complete.
    std::set<std::string> seen;
    // The producer gets a sink whose calls report success. Returning false, or a failed sink call,
    // abandons the write.
    const bool written = WriteFileAtomically(path, 0600, [&](const AtomicFileSink& sink) {
        if (!sink("new ", 4)) {
            return false;
        }
        // Sampled halfway through writing, the listing holds only the target name.
        seen = folder.Entries();
        return sink("contents", 8);
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(std::set<std::string>{"hashes.cfg"}, seen);
    EXPECT_EQ("new contents", ReadWholeFile(path));
    EXPECT_EQ(std::set<std::string>{"hashes.cfg"}, folder.Entries());

    // Contents that cannot be made leave the file as it was.
    EXPECT_FALSE(WriteFileAtomically(path, 0600, [](const AtomicFileSink& sink) {
        // Four bytes are written and then the producer reports failure, so the half-made contents
        // must never replace the file.
        return sink("half", 4) && false;
    }));
    EXPECT_EQ("new contents", ReadWholeFile(path));
    EXPECT_EQ(std::set<std::string>{"hashes.cfg"}, folder.Entries());
}

// Only names of the form "." + base + "." + exactly six letters or digits count, where ownsBase
// accepts the base. Each near miss listed below differs in one of those parts.
TEST(RemoveLeftoverTemporaries, RemovesOnlyTheWritersOwnNamesOfTheGivenFiles) {
    CScratchFolder folder;
    const std::set<std::string> leftovers = {
        ".config.cfg.AbC123", ".hashes.cfg.x1Y2z3", ".AA-BB-CC-DD-EE-FF.dat.Qw3rT9"};
    const std::set<std::string> others = {
        "config.cfg",
        ".config.cfg.AbC12",        // five characters
        ".config.cfg.AbC1234",      // seven
        ".config.cfg.Ab-123",       // not a letter or digit
        ".config.cfg.damaged.AbC123",  // another file's
        ".other.txt.AbC123",
        "config.cfg.AbC123",        // not hidden
        ".dat.AbC123",              // no base before ".dat"
    };
    for (const std::string& name : leftovers) {
        WriteWholeFile(folder.File(name), "copy");
    }
    for (const std::string& name : others) {
        WriteWholeFile(folder.File(name), "keep");
    }
    // A folder of the pattern is no leftover file.
    boost::filesystem::create_directory(folder.File(".hashes.cfg.Folder"));
    // Two exact names are accepted, plus any name longer than four characters ending in ".dat".
    // ".dat" alone is refused, which keeps ".dat.AbC123".
    const auto ownsBase = [](std::string_view base) {
        return base == "config.cfg" || base == "hashes.cfg" ||
               (base.size() > 4 && base.substr(base.size() - 4) == ".dat");
    };
    // The return value is the count of files removed, three here.
    EXPECT_EQ(leftovers.size(), RemoveLeftoverTemporaries(folder.Path(), ownsBase));
    std::set<std::string> expected = others;
    expected.insert(".hashes.cfg.Folder");
    EXPECT_EQ(expected, folder.Entries());
    // A missing folder removes nothing and returns 0.
    EXPECT_EQ(0u, RemoveLeftoverTemporaries(folder.File("missing"), ownsBase));
}
