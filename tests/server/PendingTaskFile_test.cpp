// Task files: what the writer puts in the "Pending" folder, what it refuses
// to write, and how the server reads a task file's content.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/PendingTaskFile.h"

namespace {

namespace fs = boost::filesystem;

// Each test begins without the Pending folder: SetUp removes it with everything in it, so
// FolderEntries sees only what that test's write produced, and a successful write has to create
// the folder itself, which is why its 0700 mode can be checked.
class PendingTaskFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(PendingFolderPath()); }

    static std::vector<fs::path> FolderEntries() {
        std::vector<fs::path> entries;
        boost::system::error_code error;
        // The error_code overloads turn a missing or unreadable folder into an empty list instead
        // of an exception, and the loop stops at the first error.
        for (fs::directory_iterator it(PendingFolderPath(), error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(it->path());
        }
        return entries;
    }

    static std::string ReadWhole(const fs::path& file) {
        // Binary mode keeps "\r" and multi-byte UTF-8 sequences byte for byte, so the content can
        // be compared exactly.
        std::ifstream in(file.string(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static mode_t ModeOf(const fs::path& p) {
        struct stat info {};
        EXPECT_EQ(0, ::stat(p.c_str(), &info));
        // Masking with 07777 keeps the permission and special bits and drops the file-type bits,
        // so a folder with st_mode 040700 compares equal to 0700; if stat fails, info stays zeroed
        // and 0 comes back.
        return info.st_mode & 07777;
    }
};

TEST_F(PendingTaskFileTest, WritesOneReadableFileUnderAnUpperCaseUuidName) {
    // The sentinel shows that a successful write leaves the error text alone.
    std::string error = "untouched";
    // "aa:bb" is given twice but written once, in order of first appearance, and the second path
    // carries a space and the UTF-8 bytes C3 BC of "ü".
    ASSERT_TRUE(WritePendingTaskFile({"aa:bb", "cc:dd", "aa:bb"},
                                     {"/home/u/Pictures", "/home/u/a b/ü.jpg"}, error));
    EXPECT_EQ("untouched", error);

    const std::vector<fs::path> entries = FolderEntries();
    ASSERT_EQ(1u, entries.size()) << "the temporary file must be gone";
    const std::string name = entries[0].filename().string();
    // An upper-case version-4 UUID: the third group starts with 4, the fourth group with 8, 9, A
    // or B, and the name ends in ".dat".
    EXPECT_TRUE(std::regex_match(
        name,
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.dat")))
        << name;
    EXPECT_EQ(0700u, ModeOf(PendingFolderPath()));
    EXPECT_EQ(0600u, ModeOf(entries[0]));

    const std::string content = ReadWhole(entries[0]);
    // Layout: one MAC per line, a "==" line, then one path per line, each line ending in "\n".
    EXPECT_EQ("aa:bb\ncc:dd\n==\n/home/u/Pictures\n/home/u/a b/\xC3\xBC.jpg\n", content);
    PendingTask task;
    // Reading it back decodes the UTF-8 into wide strings, so C3 BC becomes U+00FC.
    ASSERT_TRUE(ParsePendingTask(content, task));
    EXPECT_EQ((std::vector<std::wstring>{L"aa:bb", L"cc:dd"}), task.macs);
    EXPECT_EQ((std::vector<std::wstring>{L"/home/u/Pictures", L"/home/u/a b/\u00FC.jpg"}),
              task.paths);
}

TEST_F(PendingTaskFileTest, RefusesWhatTheReaderCouldNotSplitAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> macs;
        std::vector<std::string> paths;
        const char* errorPart;
    };
    // "==" and line breaks are what the reader splits on, so neither may appear in a MAC or a
    // path; the NUL case passes length 6 because the literal alone would end at "\0", and "/ok"
    // before "" shows that every path is checked, not just the first.
    const Case kCases[] = {
        {"no device", {}, {"/a"}, "No device"},
        {"no path", {"aa"}, {}, "No file"},
        {"empty MAC", {""}, {"/a"}, "is empty"},
        {"MAC with separator", {"a==b"}, {"/a"}, "\"==\""},
        {"MAC with line break", {"aa\nbb"}, {"/a"}, "line break"},
        {"separator in a path", {"aa"}, {"/x/a==b.jpg"}, "\"==\""},
        {"new line in a path", {"aa"}, {"/x/a\nb.jpg"}, "line break"},
        {"carriage return in a path", {"aa"}, {"/x/a\rb.jpg"}, "line break"},
        {"NUL in a path", {"aa"}, {std::string("/x/a\0b", 6)}, "NUL"},
        {"relative path", {"aa"}, {"Pictures/a.jpg"}, "not an absolute path"},
        {"empty path", {"aa"}, {"/ok", ""}, "is empty"},
        {"path not UTF-8", {"aa"}, {"/x/\xFF.jpg"}, "UTF-8"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(WritePendingTaskFile(c.macs, c.paths, error));
        EXPECT_NE(std::string::npos, error.find(c.errorPart)) << error;
        // This is checked after each case, so a refused write leaves no temporary file behind
        // either.
        EXPECT_TRUE(FolderEntries().empty());
    }
}

TEST_F(PendingTaskFileTest, ReportsAPendingFolderThatCannotBeMade) {
    // A regular file takes the folder's place, so the folder cannot be made there.
    std::ofstream(PendingFolderPath()) << "a file where the folder belongs";
    std::string error;
    EXPECT_FALSE(WritePendingTaskFile({"aa"}, {"/a"}, error));
    EXPECT_NE(std::string::npos, error.find("is not a folder")) << error;
    fs::remove(PendingFolderPath());
}

// The split happens at the "==" text itself, not at a line: in "m1\r\n==\r\n/a\r\n" the part
// before it gives "m1\r", the part after gives "\r" and "/a\r", and empty lines are dropped. "=="
// alone is valid with both lists empty, and an empty file fails because it has no separator.
TEST(ParsePendingTask, SplitsTheTwoListsAtTheOneSeparator) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        std::vector<std::wstring> macs;
        std::vector<std::wstring> paths;
    };
    const Case kCases[] = {
        {"plain", "m1\nm2\n==\n/a\n", true, {L"m1", L"m2"}, {L"/a"}},
        {"empty lines and no final line break",
         "\n\nm1\n\n==\n\n/a\n\n/b",
         true,
         {L"m1"},
         {L"/a", L"/b"}},
        {"carriage returns are kept", "m1\r\n==\r\n/a\r\n", true, {L"m1\r"}, {L"\r", L"/a\r"}},
        {"nothing on either side", "==", true, {}, {}},
        {"no separator", "m1\n/a\n", false, {}, {}},
        {"two separators", "m1\n==\n/a\n==\n/b\n", false, {}, {}},
        {"separator inside a path", "m1\n==\n/x/a==b\n", false, {}, {}},
        {"empty file", "", false, {}, {}},
        {"not UTF-8", "m1\n==\n/\xC3(\n", false, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PendingTask task;
        // The stale entry, expected empty after every failing case, shows that the parser clears
        // its output even when it fails.
        task.macs = {L"stale"};
        EXPECT_EQ(c.ok, ParsePendingTask(c.content, task));
        EXPECT_EQ(c.macs, task.macs);
        EXPECT_EQ(c.paths, task.paths);
    }
}

}  // namespace
