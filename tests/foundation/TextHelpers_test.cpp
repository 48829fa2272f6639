/*
 * Table-driven tests of the text helpers: splitting on a whole delimiter, UTF-8 and wide
 * conversion in both directions, in-place replacement, removal of path markers, the host name and
 * path element splitting. The UTF-8 decoding tests read the log file named by CVRLog before and
 * after each call. Valid input must add no line, and invalid input must add exactly one line that
 * ends with the raw bytes. The cases put code points above 0xFFFF, such as 0x1F600, in a single
 * wchar_t, so they need a wchar_t wide enough to hold them.
 */
#include "foundation/TextHelpers.h"

#include <unistd.h>
#include <utf8.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/CVRLog.h"

// With keepEmpty false, "a\n\nb\n" yields only a and b. With true, the empty piece between the two
// newlines and the one after the trailing newline stay, giving four parts. An empty delimiter
// leaves the text whole, and empty text gives no parts at all.
TEST(Split, PartsBetweenWholeDelimiters) {
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiter;
        bool keepEmpty;
        std::vector<std::wstring> parts;
    };
    const Case kCases[] = {
        {L"a==b", L"==", false, {L"a", L"b"}},
        {L"a\n\nb\n", L"\n", false, {L"a", L"b"}},
        {L"a\n\nb\n", L"\n", true, {L"a", L"", L"b", L""}},
        {L"", L"\n", false, {}},
        {L"abc", L"", false, {L"abc"}},
    };
    for (const Case& c : kCases) {
        // SCOPED_TRACE is given a narrow string, so the wide text goes through utf16_to_utf8
        // first.
        SCOPED_TRACE(utf16_to_utf8(c.text));
        EXPECT_EQ(c.parts, Split(c.text, c.delimiter, c.keepEmpty));
    }
}

namespace {

// Rereads the whole log each time it is called, so a count taken before a call and one taken after
// show exactly the lines that call wrote. A file that cannot be opened counts as zero lines.
size_t CountLogLines() {
    std::ifstream file(CVRLog::GetLogFileName());
    size_t count = 0;
    std::string line;
    while (std::getline(file, line)) {
        ++count;
    }
    return count;
}

// Keeps only the last line read. It gives an empty string for an empty or unopenable log.
std::string LastLogLine() {
    std::ifstream file(CVRLog::GetLogFileName());
    std::string line;
    std::string last;
    while (std::getline(file, line)) {
        last = line;
    }
    return last;
}

}  // namespace

TEST(Utf8ToUtf16, DecodesValidTextToOneElementPerCodePoint) {
    struct Case {
        const char* name;
        std::string text;
        std::wstring expected;
    };
    const Case kCases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"two-byte", "\xC3\xA9", std::wstring(1, static_cast<wchar_t>(0xE9))},
        {"three-byte", "\xE2\x82\xAC", std::wstring(1, static_cast<wchar_t>(0x20AC))},
        {"U+1F600 is one element", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
        {"space in path", "/tmp/VORTAN Sync/", L"/tmp/VORTAN Sync/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // This is the baseline: any line the conversion logs makes the count after the call differ
        // from it.
        const size_t before = CountLogLines();
        EXPECT_EQ(c.expected, utf8_to_utf16(c.text));
        EXPECT_EQ(before, CountLogLines());  // valid text logs nothing
    }
}

TEST(Utf8ToUtf16, InvalidTextGivesEmptyAndOneLogLineWithTheRawInput) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case kCases[] = {
        {"lone 0xFF", "\xFF"},
        {"three-byte sequence cut after two", "\xE2\x82"},
        {"valid prefix then a bad byte", "ab\xC3"},
        {"stray continuation byte", "a\x80z"},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate D800", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t before = CountLogLines();
        EXPECT_TRUE(utf8_to_utf16(c.text).empty());
        // Exactly one more line, so a bad input is neither silent nor logged twice.
        EXPECT_EQ(before + 1, CountLogLines());
        const std::string last = LastLogLine();
        // The expected tail carries the invalid bytes unchanged and must match the message text
        // exactly as written. Only the end of the line is compared, so whatever the logger puts in
        // front of the message does not matter.
        const std::string tail = "Can't convert to wstring from sting. " + c.text;
        ASSERT_GE(last.size(), tail.size());
        EXPECT_EQ(tail, last.substr(last.size() - tail.size()));
    }
}

// The cases sit on each boundary of the encoding length: 0x7F/0x80 move from one byte to two,
// 0x7FF/0x800 from two to three, 0xFFFF/0x10000 from three to four. 0xD7FF and 0xE000 straddle the
// surrogate range, and 0x10FFFF is the largest code point.
TEST(Utf16ToUtf8, EncodesEveryCodePointUtf8CanCarry) {
    struct Case {
        uint32_t codePoint;
        std::string expected;
    };
    const Case kCases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.codePoint);
        EXPECT_EQ(c.expected, utf16_to_utf8(std::wstring(1, static_cast<wchar_t>(c.codePoint))));
        // And back again unchanged.
        EXPECT_EQ(std::wstring(1, static_cast<wchar_t>(c.codePoint)), utf8_to_utf16(c.expected));
    }
    EXPECT_EQ("", utf16_to_utf8(L""));
}

TEST(Utf16ToUtf8, ThrowsForValuesUtf8CannotCarry) {
    // Surrogates D800 to DFFF and anything above 0x10FFFF must throw. The "ok" prefix makes sure
    // the throw comes from the bad element after valid ones. The second expectation checks that
    // the exception also derives from std::exception.
    const uint32_t kInvalid[] = {0x110000, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFFFFFFu};
    for (uint32_t value : kInvalid) {
        SCOPED_TRACE(value);
        std::wstring text = L"ok";
        text.push_back(static_cast<wchar_t>(value));
        EXPECT_THROW(utf16_to_utf8(text), utf8::invalid_code_point);
        EXPECT_THROW(utf16_to_utf8(text), std::exception);
    }
}

TEST(ReplaceAll, ReplacesEveryOccurrenceAndResumesAfterTheReplacement) {
    struct Case {
        std::string text;
        std::string pattern;
        std::string replacement;
        std::string expected;
    };
    // The search resumes after each inserted replacement. Trace: "aaa" with a -> aa gives six a's
    // and ends, because the new "aa" is never searched again.
    const Case kCases[] = {
        {"aaa", "a", "aa", "aaaaaa"},  // ends although the replacement holds the pattern
        {"abcabc", "bc", "", "aa"},
        {"a+b+c", "+", " plus ", "a plus b plus c"},
        {"abc", "x", "y", "abc"},
        {"ab", "abc", "x", "ab"},
        {"", "a", "b", ""},
        {"%20%20", "%20", " ", "  "},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text + " / " + c.pattern);
        std::string narrow = c.text;
        ReplaceAll(narrow, c.pattern, c.replacement);
        EXPECT_EQ(c.expected, narrow);
        // Each case runs through the wide overload too, with its strings converted by
        // utf8_to_utf16.
        std::wstring wide = utf8_to_utf16(c.text);
        ReplaceAll(wide, utf8_to_utf16(c.pattern), utf8_to_utf16(c.replacement));
        EXPECT_EQ(utf8_to_utf16(c.expected), wide);
    }
}

TEST(MakeClearPath, RemovesEveryMarker) {
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    };
    // Every ":nopm:" goes. "a:nopm" lacks the closing colon and stays whole. In "::nopm::",
    // removing the middle ":nopm:" leaves the outer "::".
    const Case kCases[] = {
        {L"x:nopm:y:nopm:", L"xy"},
        {L":nopm:", L""},
        {L"DCIM/100APPLE/IMG_0001.JPG", L"DCIM/100APPLE/IMG_0001.JPG"},
        {L"a:nopm", L"a:nopm"},
        {L"::nopm::", L"::"},
        {L"", L""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16_to_utf8(c.path));
        EXPECT_EQ(std::wstring(c.expected), MakeClearPath(c.path));
    }
}

TEST(GetThisComputerName, IsTheHostName) {
    char host[1024] = {};
    // The buffer starts zeroed and only size-1 bytes are offered, so a terminating zero remains
    // even if the name is cut short.
    ASSERT_EQ(0, gethostname(host, sizeof(host) - 1));
    EXPECT_EQ(utf8_to_utf16(host), GetThisComputerName());
}

TEST(SplitPathElements, DropsEmptyElementsAndKeepsDotsForTheCaller) {
    struct Case {
        const char* path;
        std::vector<std::string> elements;
    };
    // Empty elements from leading, doubled and trailing slashes are dropped, so "/a//b/" gives a
    // and b. "." and ".." pass through untouched.
    const Case kCases[] = {
        {"", {}},
        {"/", {}},
        {"a", {"a"}},
        {"/a//b/", {"a", "b"}},
        {"./a/../b", {".", "a", "..", "b"}},
        {"Photo/IMG 1.JPG", {"Photo", "IMG 1.JPG"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.elements, SplitPathElements(c.path));
    }
}
