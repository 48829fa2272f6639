// The one log: line format, file choice, silent loss and whole lines under
// concurrency, and the XML declaration trimming.

#include "foundation/CVRLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Every test leaves lines going to the default file again, so the order in
// which tests run does not matter.
class CVRLogTest : public ::testing::Test {
protected:
    void TearDown() override { CVRLog::SetLogFileName(DefaultLog()); }
    static std::string DefaultLog() { return GenerateLocalFileFullName("VRMediaSync.log"); }
    // A file of this test's own, empty at the start (also when tests repeat).
    static std::string FreshLog(const std::string& name) {
        const std::string path = GenerateLocalFileFullName(name);
        ::unlink(path.c_str());
        return path;
    }
};

TEST_F(CVRLogTest, FallbackFileIsInTheApplicationFolder) {
    EXPECT_EQ(ApplicationFolder() + "VRMediaSync.log", CVRLog::GetLogFileName());
    CVRLog::LogData("fallback check 9931");
    const std::vector<std::string> lines = ReadLines(DefaultLog());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos, lines.back().find("fallback check 9931"));
}

TEST_F(CVRLogTest, LineIsLocalTimeSeparatorAndMessage) {
    const std::string path = FreshLog("format.log");
    CVRLog::SetLogFileName(path);
    CVRLog::LogData("Hello <world> & \"friends\"");
    CVRLog::LogData("");
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(2u, lines.size());
    const std::regex shape(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  -  Hello <world> & "friends"$)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  -  $)")))
        << lines[1];
    struct stat info {};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0666u, info.st_mode & 0777u);
}

TEST_F(CVRLogTest, SetLogFileNameSendsLaterLinesToTheNewFile) {
    const std::string first = FreshLog("first.log");
    const std::string second = FreshLog("second.log");
    CVRLog::SetLogFileName(first);
    CVRLog::LogData("one");
    CVRLog::SetLogFileName(second);
    CVRLog::LogData("two");
    EXPECT_EQ(1u, ReadLines(first).size());
    ASSERT_EQ(1u, ReadLines(second).size());
    EXPECT_NE(std::string::npos, ReadLines(second)[0].find("  -  two"));
}

TEST_F(CVRLogTest, UnopenableFileLosesTheLineSilently) {
    const std::string path = GenerateLocalFileFullName("no such folder/x.log");
    CVRLog::SetLogFileName(path);
    CVRLog::LogData("lost");  // returns normally
    EXPECT_NE(0, ::access(path.c_str(), F_OK));
}

TEST_F(CVRLogTest, TwoThreadsWriteWholeLines) {
    const std::string path = FreshLog("threads.log");
    CVRLog::SetLogFileName(path);
    const int kLines = 300;
    const std::string a(3000, 'A');
    const std::string b(3000, 'B');
    std::thread first([&] {
        for (int i = 0; i < kLines; ++i) {
            CVRLog::LogData(a);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < kLines; ++i) {
            CVRLog::LogData(b);
        }
    });
    first.join();
    second.join();
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(static_cast<size_t>(2 * kLines), lines.size());
    for (const std::string& line : lines) {
        ASSERT_EQ(19u + 5u + 3000u, line.size());
        const std::string message = line.substr(24);
        EXPECT_TRUE(message == a || message == b);
    }
}

TEST(CVRLogTrim, DropsALeadingDeclarationAndTheNewlinesAfterIt) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case kCases[] = {
        {declaration + "\n<Root/>", "<Root/>"},
        {declaration + "\n\n\n<Root/>", "<Root/>"},
        {declaration + "<Root/>", "<Root/>"},
        {declaration, ""},
        {declaration + "\n", ""},
        {"<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?>\n<R/>", "<R/>"},
        {"<?Xml Version=\"1.0\" Encoding=\"Utf-8\"?><R/>", "<R/>"},
        {declaration + "\r\n<Root/>", "\r\n<Root/>"},    // a '\r' stops the dropping
        {declaration + "\n\r\n<Root/>", "\r\n<Root/>"},
        {" " + declaration + "<Root/>", " " + declaration + "<Root/>"},  // not at the start
        {"<?xml version=\"1.0\"?><Root/>", "<?xml version=\"1.0\"?><Root/>"},
        {declaration.substr(0, 37), declaration.substr(0, 37)},  // shorter than 38
        {"", ""},
        {"<Root/>", "<Root/>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, CVRLog::TrimXMLHeader(c.text));
    }
}

}  // namespace
