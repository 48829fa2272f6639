/*
 * Tests the bounded string functions: copy and append with and without a count, length checks, and
 * the Ex forms whose flags choose fills and failure handling. It also covers the printf family on
 * both widths and the line reader on a stream. Most tests are tables of cases run in a loop under
 * SCOPED_TRACE. Each compares the result code and the exact destination text, and some also check
 * the bytes past the given size, the end pointer and the room left.
 */
#include "foundation/StrSafe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

TEST(StringCchCopyA, CopiesCutsAndRefuses) {
    struct Case {
        const char* name;
        size_t size;
        const char* src;
        size_t n;  // 0 means plain Copy
        HRESULT hr;
        const char* result;
    };
    // Size counts the terminator: "abc" needs 4, so size 3 keeps "ab" and reports an insufficient
    // buffer. N caps the source characters taken; with N 4 and size 3, still only "ab" fits.
    const Case kCases[] = {
        {"fits", 8, "abc", 0, S_OK, "abc"},
        {"exactly fits", 4, "abc", 0, S_OK, "abc"},
        {"one too long", 3, "abc", 0, STRSAFE_E_INSUFFICIENT_BUFFER, "ab"},
        {"size one", 1, "abc", 0, STRSAFE_E_INSUFFICIENT_BUFFER, ""},
        {"empty source", 4, "", 0, S_OK, ""},
        {"null source", 4, nullptr, 0, STRSAFE_E_INVALID_PARAMETER, ""},
        {"N limits", 8, "abcdef", 2, S_OK, "ab"},
        {"N past the source", 8, "ab", 5, S_OK, "ab"},
        {"N above room", 3, "abcdef", 4, STRSAFE_E_INSUFFICIENT_BUFFER, "ab"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char dest[16];
        // Filled with 'x' so any write past the given size is visible.
        std::memset(dest, 'x', sizeof(dest));
        const HRESULT hr = c.n == 0 ? StringCchCopyA(dest, c.size, c.src) : StringCchCopyNA(dest, c.size, c.src, c.n);
        EXPECT_EQ(c.hr, hr);
        EXPECT_STREQ(c.result, dest);
        EXPECT_EQ('x', dest[c.size]);  // never past the given size
    }
}

TEST(StringCchCopyA, RefusesDestinationSizesOutOfRange) {
    char dest[4] = "zz";
    // Size 0 and one above STRSAFE_MAX_CCH are both refused, and the destination must stay
    // untouched.
    const size_t kSizes[] = {0, STRSAFE_MAX_CCH + 1};
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchCopyA(dest, size, "a"));
        EXPECT_STREQ("zz", dest);
    }
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchCopyA(nullptr, 4, "a"));
    wchar_t wide[4] = L"zz";
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCbCopyW(wide, 3, L"a"));  // below one wide character
    // A count above STRSAFE_MAX_CCH is refused like an oversized destination.
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchCopyNA(dest, 4, "a", STRSAFE_MAX_CCH + 1));
}

TEST(StringCchCatA, AppendsBehindTheTerminator) {
    struct Case {
        const char* name;
        const char* start;
        size_t size;
        const char* src;
        size_t n;
        HRESULT hr;
        const char* result;
    };
    // The append starts at the current terminator. "ab" in size 4 has room for one more character
    // and a terminator, so "cd" leaves "abc". With no terminator inside size 3, "abcdef" is left
    // as it was.
    const Case kCases[] = {
        {"fits", "ab", 8, "cd", 0, S_OK, "abcd"},
        {"cut", "ab", 4, "cd", 0, STRSAFE_E_INSUFFICIENT_BUFFER, "abc"},
        {"already full", "abc", 4, "d", 0, STRSAFE_E_INSUFFICIENT_BUFFER, "abc"},
        {"N", "ab", 8, "cdef", 1, S_OK, "abc"},
        {"null source", "ab", 8, nullptr, 0, STRSAFE_E_INVALID_PARAMETER, "ab"},
        {"no terminator within size", "abcdef", 3, "g", 0, STRSAFE_E_INVALID_PARAMETER, "abcdef"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char dest[16];
        // The 16-byte array holds any start text; only size limits what the function may use.
        std::strcpy(dest, c.start);
        const HRESULT hr = c.n == 0 ? StringCchCatA(dest, c.size, c.src) : StringCchCatNA(dest, c.size, c.src, c.n);
        EXPECT_EQ(c.hr, hr);
        EXPECT_STREQ(c.result, dest);
    }
}

TEST(StringCchLength, CountsUpToTheTerminatorWithinTheMaximum) {
    struct Case {
        const char* text;
        size_t max;
        HRESULT hr;
        size_t length;
    };
    // max counts the terminator: "abc" needs max 4, and with max 3 no terminator is found, so the
    // call fails and sets the length to 0.
    const Case kCases[] = {
        {"abc", 4, S_OK, 3},
        {"abc", 3, STRSAFE_E_INVALID_PARAMETER, 0},
        {"", 1, S_OK, 0},
        {"", 0, STRSAFE_E_INVALID_PARAMETER, 0},
        {nullptr, 4, STRSAFE_E_INVALID_PARAMETER, 0},
        {"abc", STRSAFE_MAX_CCH + 1, STRSAFE_E_INVALID_PARAMETER, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.max);
        size_t length = 99;
        EXPECT_EQ(c.hr, StringCchLengthA(c.text, c.max, &length));
        EXPECT_EQ(c.length, length);
    }
    size_t bytes = 0;
    // The Cb form works in bytes: three wide characters give 12 with the 4-byte wchar_t assumed
    // here.
    EXPECT_EQ(S_OK, StringCbLengthW(L"abc", 16, &bytes));
    EXPECT_EQ(12u, bytes);
}

TEST(StringCchCopyExA, FlagsShapeTheResult) {
    struct Case {
        const char* name;
        const char* src;
        unsigned long flags;
        HRESULT hr;
        std::string bytes;  // all six bytes of the destination
        size_t remaining;   // 99: out-parameters untouched
    };
    // A 6-character dest holds 5 characters and a terminator; the low byte of the flags is the
    // fill character. On failure, NO_TRUNCATION and NULL_ON_FAILURE zero only the first byte,
    // leaving end at dest and 6 remaining. FILL_ON_FAILURE fills all but the last byte and keeps
    // it as terminator, leaving 1. With fill 0 the whole buffer becomes zeros.
    const Case kCases[] = {
        {"success", "ab", 0, S_OK, std::string("ab\0xxx", 6), 4},
        {"fill behind", "ab", STRSAFE_FILL_BEHIND_NULL | '-', S_OK, std::string("ab\0---", 6), 4},
        {"cut keeps what fits", "abcdefgh", 0, STRSAFE_E_INSUFFICIENT_BUFFER, std::string("abcde\0", 6), 1},
        {"no truncation", "abcdefgh", STRSAFE_NO_TRUNCATION, STRSAFE_E_INSUFFICIENT_BUFFER,
         std::string("\0bcde\0", 6), 6},
        {"fill on failure", "abcdefgh", STRSAFE_FILL_ON_FAILURE | '*', STRSAFE_E_INSUFFICIENT_BUFFER,
         std::string("*****\0", 6), 1},
        {"fill zero on failure", "abcdefgh", STRSAFE_FILL_ON_FAILURE, STRSAFE_E_INSUFFICIENT_BUFFER,
         std::string(6, '\0'), 6},
        {"null on failure", "abcdefgh", STRSAFE_NULL_ON_FAILURE, STRSAFE_E_INSUFFICIENT_BUFFER,
         std::string("\0bcde\0", 6), 6},
        {"null source ignored", nullptr, STRSAFE_IGNORE_NULLS, S_OK, std::string("\0xxxxx", 6), 6},
        {"null source refused", nullptr, 0, STRSAFE_E_INVALID_PARAMETER, std::string("xxxxxx", 6), 99},
        {"null source with fill", nullptr, STRSAFE_FILL_ON_FAILURE | '#', STRSAFE_E_INVALID_PARAMETER,
         std::string("#####\0", 6), 1},
        {"flag out of range", "ab", 0x2000, STRSAFE_E_INVALID_PARAMETER, std::string("xxxxxx", 6), 99},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char dest[6];
        std::memset(dest, 'x', sizeof(dest));
        char* end = nullptr;
        size_t remaining = 99;
        // end points at the terminator, and remaining counts from it to the end, terminator
        // included: "ab" in 6 gives end at dest + 2 and 4 remaining.
        EXPECT_EQ(c.hr, StringCchCopyExA(dest, sizeof(dest), c.src, &end, &remaining, c.flags));
        EXPECT_EQ(c.bytes, std::string(dest, sizeof(dest)));
        EXPECT_EQ(c.remaining, remaining);
        // 99 marks cases where the out-parameters must stay unset; otherwise end must equal dest +
        // 6 - remaining and point at a terminator.
        if (c.remaining != 99) {
            EXPECT_EQ(dest + sizeof(dest) - c.remaining, end);
            EXPECT_EQ('\0', *end);
        }
    }
}

TEST(StringCchCatExA, NoTruncationPutsTheOldTextBack) {
    char dest[6] = "ab";
    char* end = nullptr;
    size_t remaining = 0;
    // end and remaining still describe the restored "ab": end at index 2, with 4 remaining.
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER,
              StringCchCatExA(dest, sizeof(dest), "cdefg", &end, &remaining, STRSAFE_NO_TRUNCATION));
    EXPECT_STREQ("ab", dest);
    EXPECT_EQ(dest + 2, end);
    EXPECT_EQ(4u, remaining);
    // After the restore, an append that fits works on the same text: "abcd" in 6 leaves 2.
    EXPECT_EQ(S_OK, StringCchCatExA(dest, sizeof(dest), "cd", &end, &remaining, 0));
    EXPECT_STREQ("abcd", dest);
    EXPECT_EQ(2u, remaining);
}

TEST(StringCbCopyExW, RoomCountsBytesIncludingTheOddOnes) {
    wchar_t dest[4];
    wchar_t* end = nullptr;
    size_t remaining = 0;
    // 14 bytes: three wide characters plus two odd bytes.
    EXPECT_EQ(S_OK, StringCbCopyExW(dest, 14, L"a", &end, &remaining, 0));
    EXPECT_EQ(dest + 1, end);
    // Counted in bytes: after "a" and its terminator slot, 2 whole characters plus the 2 odd bytes
    // remain, which is 10.
    EXPECT_EQ(2u * 4 + 2, remaining);
    // Size 0 is allowed when nulls are ignored, and only an empty source fits.
    EXPECT_EQ(S_OK, StringCchCopyExW(nullptr, 0, L"", &end, &remaining, STRSAFE_IGNORE_NULLS));
    EXPECT_EQ(0u, remaining);
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, StringCchCopyExW(dest, 0, L"a", &end, &remaining, STRSAFE_IGNORE_NULLS));
    // STRSAFE_IGNORE_NULLS accepts a null destination only with size 0; with size 2 it is still
    // refused.
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchCopyExW(nullptr, 2, L"a", &end, &remaining, STRSAFE_IGNORE_NULLS));
}

TEST(StringCchPrintfA, FormatsWithTheRuntimeRules) {
    // Each row formats into `dest` as the list is built (in order) and keeps
    // a copy of the result.
    char dest[64];
    struct Row {
        const char* expect;
        HRESULT hr;
        std::string text;
    };
    // Each row formats and copies dest at once, so later rows do not overwrite earlier results.
    auto run = [&](const char* expect, HRESULT hr) { return Row{expect, hr, dest}; };
    const wchar_t* wideText = L"wide";
    // %I64d and %I64u take 64-bit values, and %hhd and %hd narrow their int argument, so 32768
    // prints as -32768. %.0d of 0 prints nothing and %05s pads text with zeros. %p gives 16 hex
    // digits, and exponents keep three digits.
    const Row kRows[] = {
        run("7|-7|+7| 7|007|7  |  7", StringCchPrintfA(dest, 64, "%d|%i|%+d|% d|%03d|%-3d|%3d", 7, -7, 7, 7, 7, 7, 7)),
        run("ff|FF|0xff|0XFF|17|017|0", StringCchPrintfA(dest, 64, "%x|%X|%#x|%#X|%o|%#o|%#x", 255, 255, 255, 255, 15, 15, 0)),
        run("4294967295|-1|18446744073709551615|-9",
            StringCchPrintfA(dest, 64, "%u|%I64d|%I64u|%lld", 4294967295u, -1ll, ~0ull, -9ll)),
        run("-129|127|65535|-32768", StringCchPrintfA(dest, 64, "%ld|%hhd|%hu|%hd", -129L, 127, 65535, 32768)),
        run("00042|  042|", StringCchPrintfA(dest, 64, "%.5d|%5.3d|%.0d", 42, 42, 0)),
        run("abc|ab|  abc|abc  |00abc", StringCchPrintfA(dest, 64, "%s|%.2s|%5s|%-5s|%05s", "abc", "abc", "abc", "abc", "abc")),
        run("(null)|wide|wide|x|y", StringCchPrintfA(dest, 64, "%s|%S|%ls|%c|%C", static_cast<char*>(nullptr), wideText, wideText, 'x', L'y')),
        run("3.141593|3.14|3|3.|-0.500", StringCchPrintfA(dest, 64, "%f|%.2f|%.0f|%#.0f|%.3f", 3.14159265, 3.14159265, 3.14159265, 3.14159265, -0.5)),
        run("1.234560e+002|1.2E-005|1e+100|0.000000e+000", StringCchPrintfA(dest, 64, "%e|%.1E|%.0e|%e", 123.456, 0.0000123, 1e100, 0.0)),
        run("100|1e+006|0.0001|1e-005|1.50000|2.5", StringCchPrintfA(dest, 64, "%g|%g|%g|%g|%#g|%G", 100.0, 1e6, 0.0001, 0.00001, 1.5, 2.5)),
        run("inf|-INF|nan|+1.0", StringCchPrintfA(dest, 64, "%f|%F|%f|%+.1f", HUGE_VAL, -HUGE_VAL, NAN, 1.0)),
        run("  1.5|1.5  |001.5|1.2e+300", StringCchPrintfA(dest, 64, "%5.1f|%-5.1f|%05.1f|%.1Le", 1.5, 1.5, 1.5, 1.2e300L)),
        run("0000000000001234|100%|  *", StringCchPrintfA(dest, 64, "%p|%d%%|%*s", reinterpret_cast<void*>(0x1234), 100, 3, "*")),
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.expect);
        EXPECT_EQ(S_OK, r.hr);
        EXPECT_EQ(r.expect, r.text);
    }
}

TEST(StringCchPrintfA, CutsOrRefusesAndStaysTerminated) {
    char dest[6];
    int target = 0;
    struct Row {
        const char* name;
        HRESULT hr;
        std::string text;
    };
    auto run = [&](const char* name, HRESULT hr) { return Row{name, hr, dest}; };
    // Rows run in order on the same 6-character dest; the expected codes and texts follow in two
    // arrays matched by index.
    const Row kRows[] = {
        run("longer than room", StringCchPrintfA(dest, 6, "%s", "abcdefgh")),
        run("exact fit", StringCchPrintfA(dest, 6, "%d", 12345)),
        run("%n refused", StringCchPrintfA(dest, 6, "ab%n", &target)),
        run("unknown conversion", StringCchPrintfA(dest, 6, "a%yb")),
        run("lone percent at end", StringCchPrintfA(dest, 6, "ab%")),
        run("field wider than room", StringCchPrintfA(dest, 6, "%10d", 1)),
    };
    // A failure keeps what was written before the bad conversion: "ab" before %n or a trailing %,
    // "a" before the unknown %y, and five spaces of a width-10 field. 12345 fills exactly 5
    // characters plus the terminator and succeeds.
    const HRESULT kResults[] = {STRSAFE_E_INSUFFICIENT_BUFFER, S_OK, STRSAFE_E_INSUFFICIENT_BUFFER,
                                STRSAFE_E_INSUFFICIENT_BUFFER, STRSAFE_E_INSUFFICIENT_BUFFER,
                                STRSAFE_E_INSUFFICIENT_BUFFER};
    const char* kTexts[] = {"abcde", "12345", "ab", "a", "ab", "     "};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].name);
        EXPECT_EQ(kResults[i], kRows[i].hr);
        EXPECT_EQ(kTexts[i], kRows[i].text);
    }
    EXPECT_EQ(0, target);  // %n wrote nothing
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchPrintfA(dest, 6, nullptr));
}

TEST(StringCchPrintfW, WideEngineSwapsTheStringWidths) {
    wchar_t dest[64];
    // The wide engine swaps the defaults: %s and %c take wide, %S and %C narrow, while %hs is
    // always narrow and %ls always wide. %.2f of 2.005 gives 2.00 because that double lies
    // slightly below 2.005.
    EXPECT_EQ(S_OK, StringCchPrintfW(dest, 64, L"%s|%S|%hs|%c|%C|%d|%.2f|%5ls", L"wide", "narrow", "h", L'w', 'n', -3,
                                     2.005, L"ab"));
    EXPECT_STREQ(L"wide|narrow|h|w|n|-3|2.00|   ab", dest);
    wchar_t small[4];
    size_t remaining = 0;
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER,
              StringCbPrintfExW(small, sizeof(small), nullptr, &remaining, 0, L"%s", L"abcdef"));
    EXPECT_STREQ(L"abc", small);
    EXPECT_EQ(4u, remaining);
}

// A temporary file holding `text`, at its start (a real file: glibc's memory
// streams cannot be read a wide character at a time).
std::FILE* StreamOf(const std::string& text) {
    // tmpfile opens an anonymous file that is removed when it is closed.
    std::FILE* stream = std::tmpfile();
    // Written beneath the FILE so the stream has no orientation yet.
    if (stream != nullptr &&
        (::write(fileno(stream), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
         ::lseek(fileno(stream), 0, SEEK_SET) != 0)) {
        // On a short write or a failed seek the stream is closed and null is returned, which the
        // callers' ASSERT_NE stops on.
        std::fclose(stream);
        stream = nullptr;
    }
    return stream;
}

TEST(StringGetsWorker, ReadsOneLine) {
    struct Case {
        const char* name;
        const char* input;
        size_t size;
        HRESULT hr;
        const char* line;
        const char* left;  // what stays unread
    };
    // Size counts the terminator: "abcdef" with size 4 reads "abc" and leaves the rest, line feed
    // included, for the next read. A consumed line feed is not stored. Size 1 leaves room for no
    // character, so nothing is read. An empty stream gives STRSAFE_E_END_OF_FILE and an empty
    // string.
    const Case kCases[] = {
        {"line", "abc\ndef", 8, S_OK, "abc", "def"},
        {"empty line", "\nx", 8, S_OK, "", "x"},
        {"last line without feed", "abc", 8, S_OK, "abc", ""},
        {"end of input", "", 8, STRSAFE_E_END_OF_FILE, "", ""},
        {"longer than room", "abcdef\n", 4, S_OK, "abc", "def\n"},
        {"size one", "abc", 1, STRSAFE_E_INSUFFICIENT_BUFFER, "", "abc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = StreamOf(c.input);
        ASSERT_NE(nullptr, stream);
        char dest[16];
        std::memset(dest, 'x', sizeof(dest));
        size_t read = 99;
        EXPECT_EQ(c.hr, StringGetsWorkerA(stream, dest, c.size, &read));
        EXPECT_STREQ(c.line, dest);
        // The count is the length of the stored line, without the line feed.
        EXPECT_EQ(std::strlen(c.line), read);
        std::string left;
        // Collects what stays unread, showing how far the reader went.
        for (int ch; (ch = std::fgetc(stream)) != EOF;) {
            left.push_back(static_cast<char>(ch));
        }
        EXPECT_EQ(c.left, left);
        std::fclose(stream);
    }
}

TEST(StringGetsWorker, WideFormReadsTheSameWay) {
    std::FILE* stream = StreamOf("ab\ncd");
    ASSERT_NE(nullptr, stream);
    wchar_t dest[8];
    // A null count pointer is accepted.
    EXPECT_EQ(S_OK, StringGetsWorkerW(stream, dest, 8, nullptr));
    EXPECT_STREQ(L"ab", dest);
    EXPECT_EQ(S_OK, StringGetsWorkerW(stream, dest, 8, nullptr));
    EXPECT_STREQ(L"cd", dest);
    // At the end of input the destination is still set to an empty string.
    EXPECT_EQ(STRSAFE_E_END_OF_FILE, StringGetsWorkerW(stream, dest, 8, nullptr));
    EXPECT_STREQ(L"", dest);
    std::fclose(stream);
}

TEST(StringGetsWorker, WideFormReportsBytesThatAreNoCharacter) {
    // 0xFF starts no character in UTF-8 nor in the C locale the tests run in.
    struct Case {
        const char* name;
        const char* input;
        HRESULT hr;
        const wchar_t* line;
    };
    // Decoding stops at the bad byte: the text before it is kept and counted, and a bad byte on a
    // later line does not affect this read.
    const Case kCases[] = {
        {"bad byte first", "\xff\nab\n", STRSAFE_E_NO_UNICODE_TRANSLATION, L""},
        {"bad byte within the line", "ab\xff" "cd\n", STRSAFE_E_NO_UNICODE_TRANSLATION, L"ab"},
        {"bad byte on a later line", "ab\n\xff\n", S_OK, L"ab"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = StreamOf(c.input);
        ASSERT_NE(nullptr, stream);
        wchar_t dest[8];
        size_t read = 99;
        EXPECT_EQ(c.hr, StringGetsWorkerW(stream, dest, 8, &read));
        EXPECT_STREQ(c.line, dest);
        EXPECT_EQ(std::wcslen(c.line), read);
        std::fclose(stream);
    }
}

}  // namespace
