// The one log: line format (its time under any locale), file choice,
// silent loss and whole lines under concurrency, escaped control
// characters, the size bound with its older copy, files moved or replaced
// from outside, the flood budget, and the XML declaration trimming.

#include "foundation/CVRLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <clocale>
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
    void TearDown() override {
        CVRLog::SetThreadFloodClass(nullptr);
        CVRLog::SetFloodBudget(0, 0, 0);
        CVRLog::SetMaxFileBytes(0);
        CVRLog::SetLogFileName(DefaultLog());
    }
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
    EXPECT_EQ(0600u, info.st_mode & 0777u);  // it holds peer data
}

// The locale a desktop shell sets at its start (from LANG and LC_*), put
// back when the test ends.
class CProcessLocale {
public:
    CProcessLocale() : m_previous(std::setlocale(LC_ALL, nullptr)) {}
    ~CProcessLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    CProcessLocale(const CProcessLocale&) = delete;
    CProcessLocale& operator=(const CProcessLocale&) = delete;

    // The first of `names` the machine has, or nullptr.
    const char* Use(const std::vector<const char*>& names) {
        for (const char* name : names) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                return name;
            }
        }
        return nullptr;
    }

private:
    const std::string m_previous;
};

std::string ClassicLocalTime(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[32] = {};
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

TEST_F(CVRLogTest, LineTimeIsTheSameUnderADesktopLocale) {
    CProcessLocale locale;
    // A 12-hour clock: "%X" is "10:37:07 PM", longer than the time's
    // 19 characters allow.
    const char* const name = locale.Use({"en_US.UTF-8", "en_US.utf8", "en_US"});
    if (name == nullptr) {
        GTEST_SKIP() << "no en_US locale on this machine (scripts/install-deps makes one)";
    }
    const std::string path = FreshLog("locale.log");
    CVRLog::SetLogFileName(path);
    const time_t before = time(nullptr);
    CVRLog::LogData("under " + std::string(name));
    const time_t after = time(nullptr);
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(1u, lines.size());
    ASSERT_GE(lines[0].size(), 24u) << lines[0];
    const std::string stamp = lines[0].substr(0, 19);
    EXPECT_TRUE(stamp == ClassicLocalTime(before) || stamp == ClassicLocalTime(after))
        << lines[0];
    EXPECT_EQ("  -  under " + std::string(name), lines[0].substr(19)) << lines[0];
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

TEST_F(CVRLogTest, ControlCharactersNeverStartALine) {
    struct Case {
        std::string message;
        std::string logged;
    };
    const Case kCases[] = {
        {"plain text", "plain text"},
        {"Body: <a/>\n2024-01-01 00:00:00  -  forged", "Body: <a/>\\n2024-01-01 00:00:00  -  forged"},
        {"cr\rlf\ntab\t", "cr\\rlf\\ntab\\t"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1b[31m\x7f", "\\x01\\x1B[31m\\x7F"},
        {"next line\xc2\x85", "next line\\u0085"},           // C1 NEL
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
        {"r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94", "r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94"},  // ordinary UTF-8
        {"bad \xff\xc2", "bad \xff\xc2"},                    // not UTF-8: kept
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.logged);
        const std::string path = FreshLog("escape.log");
        CVRLog::SetLogFileName(path);
        CVRLog::LogData(c.message);
        const std::vector<std::string> lines = ReadLines(path);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.logged, lines[0].substr(24));
    }
}

TEST_F(CVRLogTest, SizeBoundKeepsOneOlderCopy) {
    const std::string path = FreshLog("bounded.log");
    ::unlink((path + ".1").c_str());
    ::unlink((path + ".2").c_str());
    CVRLog::SetLogFileName(path);
    const uint64_t kBound = 4096;
    CVRLog::SetMaxFileBytes(kBound);
    const std::string filler(76, 'x');  // 100 bytes a line with time and separator
    for (int i = 0; i < 1000; ++i) {
        CVRLog::LogData(filler.substr(0, 70) + std::to_string(100000 + i));
    }
    struct stat current {};
    struct stat older {};
    ASSERT_EQ(0, ::stat(path.c_str(), &current));
    ASSERT_EQ(0, ::stat((path + ".1").c_str(), &older));
    EXPECT_LE(static_cast<uint64_t>(current.st_size), kBound);
    EXPECT_LE(static_cast<uint64_t>(older.st_size), kBound);
    EXPECT_GT(static_cast<uint64_t>(older.st_size), kBound - 100);  // filled before it moved
    EXPECT_NE(0, ::access((path + ".2").c_str(), F_OK));
    EXPECT_EQ(0600u, current.st_mode & 0777u);
    // The newest line is last in the file, and the copy ends right before
    // the file begins: nothing between them was lost.
    const std::vector<std::string> now = ReadLines(path);
    const std::vector<std::string> before = ReadLines(path + ".1");
    ASSERT_FALSE(now.empty());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ("100999", now.back().substr(now.back().size() - 6));
    const int firstNow = std::stoi(now.front().substr(now.front().size() - 6));
    const int lastBefore = std::stoi(before.back().substr(before.back().size() - 6));
    EXPECT_EQ(lastBefore + 1, firstNow);
    // A message longer than the bound is cut, so one line cannot exceed it.
    CVRLog::SetMaxFileBytes(0);
    CVRLog::LogData(std::string(200000, 'y'));
    ASSERT_EQ(0, ::stat(path.c_str(), &current));
    EXPECT_LT(current.st_size, 70 * 1024);
    EXPECT_NE(std::string::npos, ReadLines(path).back().find("(200000 bytes in all)"));
}

TEST_F(CVRLogTest, FileMovedDeletedOrReplacedFromOutsideIsFollowed) {
    const std::string path = FreshLog("rotated.log");
    const std::string moved = FreshLog("rotated.log.old");
    // The path is looked up again at most this often.
    const auto lookUp = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    CVRLog::SetLogFileName(path);
    CVRLog::LogData("one");
    ASSERT_EQ(0, ::rename(path.c_str(), moved.c_str()));  // an outside rotation
    lookUp();
    CVRLog::LogData("two");
    EXPECT_EQ(1u, ReadLines(moved).size());
    ASSERT_EQ(1u, ReadLines(path).size());
    EXPECT_NE(std::string::npos, ReadLines(path)[0].find("  -  two"));

    ASSERT_EQ(0, ::unlink(path.c_str()));
    lookUp();
    CVRLog::LogData("three");
    ASSERT_EQ(1u, ReadLines(path).size());
    EXPECT_NE(std::string::npos, ReadLines(path)[0].find("  -  three"));

    {
        // Someone writes a new file in its place.
        std::ofstream replacement(moved, std::ios::trunc);
        replacement << "kept\n";
    }
    ASSERT_EQ(0, ::rename(moved.c_str(), path.c_str()));
    ::chmod(path.c_str(), 0666);
    lookUp();
    CVRLog::LogData("four");
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("kept", lines[0]);
    EXPECT_NE(std::string::npos, lines[1].find("  -  four"));
    struct stat info {};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);  // an older installation's shared file
}

TEST_F(CVRLogTest, LinkPlantedAtTheLogIsReplacedNotFollowed) {
    const std::string path = FreshLog("linked.log");
    const std::string target = FreshLog("link target.txt");
    {
        std::ofstream out(target);
        out << "victim\n";
    }
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    CVRLog::SetLogFileName(path);
    CVRLog::LogData("not into the target");
    EXPECT_EQ(std::vector<std::string>{"victim"}, ReadLines(target));
    struct stat info {};
    ASSERT_EQ(0, ::lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(1u, ReadLines(path).size());
}

TEST_F(CVRLogTest, FloodClassIsBoundedAndSummarised) {
    const std::string path = FreshLog("flood.log");
    CVRLog::SetLogFileName(path);
    // About ten lines of 100 bytes, then (in practice) nothing more while
    // the loop runs; a summary at least every 200 ms.
    CVRLog::SetFloodBudget(1000, 1, 200);
    const std::string filler(70, 'f');
    {
        CVRLog::CFloodScope scope(CVRLog::kUntrustedPeers);
        for (int i = 0; i < 5000; ++i) {
            CVRLog::LogData(filler + std::to_string(100000 + i));
        }
    }
    CVRLog::LogData("trusted line");  // outside the class: always written
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    CVRLog::LogData("after the flood");

    const std::vector<std::string> lines = ReadLines(path);
    size_t flooded = 0;
    unsigned long long reported = 0;
    for (const std::string& line : lines) {
        if (line.find(filler) != std::string::npos) {
            ++flooded;
        }
        const size_t at = line.find("Log flood: ");
        if (at != std::string::npos) {
            EXPECT_NE(std::string::npos, line.find("of unauthorised peers left out"));
            reported += std::stoull(line.substr(at + 11));
        }
    }
    EXPECT_GE(flooded, 5u);
    EXPECT_LE(flooded, 12u);
    EXPECT_EQ(5000u, flooded + reported);  // every line written or counted
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::string::npos, lines.back().find("after the flood"));
    // What a flood that stopped left out is reported with the next line.
    EXPECT_GT(reported, 0u);
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find("trusted line") != std::string::npos;
              }));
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
