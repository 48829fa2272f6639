// The conversions of the two formatting engines, through the bounded printf
// functions: exponents, counted string records, and text and characters of
// the other width.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <iterator>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/StrSafe.h"

namespace {

// Copies each char into one wchar_t, which widens ASCII correctly; the tables here hold ASCII
// only.
std::wstring Widened(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

TEST(StringCchPrintf, ExponentsHaveASignAndThreeDigits) {
    struct Case {
        const char* format;
        double value;
        const char* expect;
    };
    // Exponents print with at least three digits. %g uses six significant digits, so 123456789
    // becomes 1.23457e+008, while 100 needs no exponent at all.
    const Case kCases[] = {
        {"%e", 1.0, "1.000000e+000"},
        {"%E", 1.0, "1.000000E+000"},
        {"%e", 0.0, "0.000000e+000"},
        {"%.2e", 12345.0, "1.23e+004"},
        {"%e", -1.5e-7, "-1.500000e-007"},
        {"%.0e", 1e100, "1e+100"},
        {"%e", 1.7976931348623157e308, "1.797693e+308"},
        {"%e", 5e-324, "4.940656e-324"},  // the smallest subnormal
        {"%12.3e", 1.0, "  1.000e+000"},
        {"%g", 1e6, "1e+006"},
        {"%G", 1e-5, "1E-005"},
        {"%g", 123456789.0, "1.23457e+008"},
        {"%#g", 1e-10, "1.00000e-010"},
        {"%g", 100.0, "100"},  // no exponent where 'g' needs none
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        SCOPED_TRACE(c.expect);
        char narrow[32];
        // Both engines get the same cases; the format and the expected text are widened for the
        // wide call.
        EXPECT_EQ(S_OK, StringCchPrintfA(narrow, 32, c.format, c.value));
        EXPECT_STREQ(c.expect, narrow);
        wchar_t wide[32];
        EXPECT_EQ(S_OK, StringCchPrintfW(wide, 32, Widened(c.format).c_str(), c.value));
        EXPECT_EQ(Widened(c.expect), wide);
    }
}

// Rows of one printf call each: what is expected, then the result code and
// the text the call left.
struct NarrowRow {
    HRESULT expectHr;
    const char* expect;
    HRESULT hr;
    std::string text;
};
struct WideRow {
    HRESULT expectHr;
    const wchar_t* expect;
    HRESULT hr;
    std::wstring text;
};

void ExpectRows(const NarrowRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].expect);
        EXPECT_EQ(rows[i].expectHr, rows[i].hr);
        EXPECT_EQ(rows[i].expect, rows[i].text);
    }
}
void ExpectRows(const WideRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].expectHr, rows[i].hr);
        EXPECT_EQ(rows[i].expect, rows[i].text);
    }
}

TEST(StringCchPrintf, CountedStringRecordPrintsItsLengthOfText) {
    char narrowText[] = {'c', 'o', 'u', 'n', 't', 'e', 'd'};  // no terminator
    wchar_t wideText[] = {'w', 'i', 'd', 'e', 'r'};
    char embedded[] = {'a', 'b', 0, 'c'};
    // The records take the length, then the buffer size, then the buffer: length 5 of the 7-byte
    // buffer prints "count", and a null buffer prints "(null)".
    CountedStringA counted{5, sizeof(narrowText), narrowText};
    CountedStringA empty{0, sizeof(narrowText), narrowText};
    CountedStringA noBuffer{5, 0, nullptr};
    // Length 4, but the zero byte at index 2 stops the output at "ab".
    CountedStringA stopsAtTerminator{4, sizeof(embedded), embedded};
    CountedStringW wide{4 * sizeof(wchar_t), sizeof(wideText), wideText};
    // The length is in bytes, so the 2 bytes short of a third wchar_t are dropped and only "wi"
    // prints.
    CountedStringW oddBytes{2 * sizeof(wchar_t) + 2, sizeof(wideText), wideText};  // two whole characters
    const CountedStringA* nullRecord = nullptr;

    char dest[32];
    auto narrow = [&](HRESULT expectHr, const char* expect, HRESULT hr) {
        // The std::string copies dest right after the call made in the argument; the array is
        // built in order and every row reuses dest, so each row keeps its own result.
        return NarrowRow{expectHr, expect, hr, dest};
    };
    const NarrowRow kNarrowRows[] = {
        narrow(S_OK, "count", StringCchPrintfA(dest, 32, "%Z", &counted)),
        narrow(S_OK, "[   count]", StringCchPrintfA(dest, 32, "[%8Z]", &counted)),
        narrow(S_OK, "[count   ]", StringCchPrintfA(dest, 32, "[%-8Z]", &counted)),
        narrow(S_OK, "cou", StringCchPrintfA(dest, 32, "%.3Z", &counted)),
        narrow(S_OK, "count", StringCchPrintfA(dest, 32, "%hZ", &counted)),
        narrow(S_OK, "[]", StringCchPrintfA(dest, 32, "[%Z]", &empty)),
        narrow(S_OK, "(null)|(null)", StringCchPrintfA(dest, 32, "%Z|%Z", nullRecord, &noBuffer)),
        narrow(S_OK, "ab|", StringCchPrintfA(dest, 32, "%Z|", &stopsAtTerminator)),
        narrow(S_OK, "wide|wide|wi", StringCchPrintfA(dest, 32, "%wZ|%lZ|%wZ", &wide, &wide, &oddBytes)),
        narrow(S_OK, "7 count", StringCchPrintfA(dest, 32, "%d %Z", 7, &counted)),  // arguments stay in step
    };
    ExpectRows(kNarrowRows, std::size(kNarrowRows));

    wchar_t wdest[32];
    auto wideRow = [&](HRESULT expectHr, const wchar_t* expect, HRESULT hr) {
        return WideRow{expectHr, expect, hr, wdest};
    };
    const WideRow kWideRows[] = {
        // %Z reads a narrow record in the wide engine too, as on Windows.
        wideRow(S_OK, L"count", StringCchPrintfW(wdest, 32, L"%Z", &counted)),
        wideRow(S_OK, L"wide", StringCchPrintfW(wdest, 32, L"%wZ", &wide)),
        wideRow(S_OK, L"wi|co", StringCchPrintfW(wdest, 32, L"%.2lZ|%.2Z", &wide, &counted)),
        wideRow(S_OK, L"(null)", StringCchPrintfW(wdest, 32, L"%Z", nullRecord)),
        wideRow(S_OK, L"  wide", StringCchPrintfW(wdest, 32, L"%6wZ", &wide)),
    };
    ExpectRows(kWideRows, std::size(kWideRows));
}

// `count` elements placed at the very end of a readable page, with an
// unreadable page behind them: reading one element too many faults in every
// build, not only under the address sanitizer.
template <typename T>
class CGuardedArray {
public:
    // Maps two pages, makes the second inaccessible, and copies the elements so the last one ends
    // exactly at the boundary. With 4096-byte pages and three 4-byte wchar_t they start at offset
    // 4084.
    CGuardedArray(const T* elements, size_t count) : m_page(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
        void* mapped = ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure m_elements stays null, and the fixture's SetUp fails on that.
        if (mapped == MAP_FAILED) {
            return;
        }
        m_base = static_cast<char*>(mapped);
        // m_base is already set, so the destructor still unmaps, but Get stays null.
        if (::mprotect(m_base + m_page, m_page, PROT_NONE) != 0) {
            return;
        }
        m_elements = reinterpret_cast<T*>(m_base + m_page - count * sizeof(T));
        std::memcpy(m_elements, elements, count * sizeof(T));
    }
    CGuardedArray(const CGuardedArray&) = delete;
    CGuardedArray& operator=(const CGuardedArray&) = delete;
    ~CGuardedArray() {
        if (m_base != nullptr) {
            ::munmap(m_base, 2 * m_page);
        }
    }

    // Null when the pages could not be set up.
    T* Get() const { return m_elements; }

private:
    const size_t m_page;
    char* m_base = nullptr;
    T* m_elements = nullptr;
};

// "abc" in each width without a terminator, against the unreadable page,
// and counted records of exactly those three characters.
class UnterminatedText : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, m_narrow.Get());
        ASSERT_NE(nullptr, m_wide.Get());
    }

    // The formatting calls get only the guarded copies of these arrays, never the arrays
    // themselves.
    static constexpr char kNarrow[] = {'a', 'b', 'c'};
    static constexpr wchar_t kWide[] = {'a', 'b', 'c'};
    const CGuardedArray<char> m_narrow{kNarrow, 3};
    const CGuardedArray<wchar_t> m_wide{kWide, 3};
    // Members are initialized in declaration order, so the guarded arrays exist before the records
    // take their pointers; the wide record gives its 3 characters in bytes.
    const CountedStringA m_narrowRecord{3, 3, m_narrow.Get()};
    const CountedStringW m_wideRecord{3 * sizeof(wchar_t), 3 * sizeof(wchar_t), m_wide.Get()};
};

TEST_F(UnterminatedText, NarrowEngineReadsNoMoreThanThePrecision) {
    char dest[16];
    auto narrow = [&](HRESULT expectHr, const char* expect, HRESULT hr) {
        return NarrowRow{expectHr, expect, hr, dest};
    };
    // Every row reads guarded text, so touching a fourth element faults; only the precision of 3
    // or less, or a record length of 3, may stop the read.
    const NarrowRow kRows[] = {
        narrow(S_OK, "abc", StringCchPrintfA(dest, 16, "%.3ls", m_wide.Get())),
        narrow(S_OK, "abc", StringCchPrintfA(dest, 16, "%.3S", m_wide.Get())),
        narrow(S_OK, "ab", StringCchPrintfA(dest, 16, "%.2ws", m_wide.Get())),
        narrow(S_OK, "abc", StringCchPrintfA(dest, 16, "%.3s", m_narrow.Get())),
        narrow(S_OK, "abc|abc", StringCchPrintfA(dest, 16, "%Z|%wZ", &m_narrowRecord, &m_wideRecord)),
    };
    ExpectRows(kRows, std::size(kRows));
}

TEST_F(UnterminatedText, WideEngineReadsNoMoreThanThePrecision) {
    wchar_t dest[16];
    auto wideRow = [&](HRESULT expectHr, const wchar_t* expect, HRESULT hr) {
        return WideRow{expectHr, expect, hr, dest};
    };
    // %4.2hs reads two characters and pads them to width 4.
    const WideRow kRows[] = {
        wideRow(S_OK, L"abc", StringCchPrintfW(dest, 16, L"%.3hs", m_narrow.Get())),
        wideRow(S_OK, L"abc", StringCchPrintfW(dest, 16, L"%.3S", m_narrow.Get())),
        wideRow(S_OK, L"  ab", StringCchPrintfW(dest, 16, L"%4.2hs", m_narrow.Get())),
        wideRow(S_OK, L"abc", StringCchPrintfW(dest, 16, L"%.3s", m_wide.Get())),
        wideRow(S_OK, L"abc|abc", StringCchPrintfW(dest, 16, L"%Z|%wZ", &m_narrowRecord, &m_wideRecord)),
    };
    ExpectRows(kRows, std::size(kRows));
}

// Sets the character type of the C locale for one test, and puts the old
// one back.
class CScopedCharacterLocale {
public:
    // The current LC_CTYPE name is copied before it is changed, because the next setlocale call
    // may overwrite the string it returned.
    explicit CScopedCharacterLocale(const char* name) : m_previous(std::setlocale(LC_CTYPE, nullptr)) {
        m_set = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    CScopedCharacterLocale(const CScopedCharacterLocale&) = delete;
    CScopedCharacterLocale& operator=(const CScopedCharacterLocale&) = delete;
    // Restores the saved name even when setting the new one failed.
    ~CScopedCharacterLocale() { std::setlocale(LC_CTYPE, m_previous.c_str()); }

    bool IsSet() const { return m_set; }

private:
    const std::string m_previous;
    bool m_set = false;
};

TEST(StringCchPrintf, OtherWidthGoesThroughTheMultibyteConversion) {
    // C.UTF-8 makes the multibyte conversions use UTF-8, and the expected texts rely on that.
    const CScopedCharacterLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.IsSet());

    wchar_t wdest[16];
    auto wideRow = [&](HRESULT expectHr, const wchar_t* expect, HRESULT hr) {
        return WideRow{expectHr, expect, hr, wdest};
    };
    // A failed conversion keeps only the text written before it, "x", and the call reports an
    // insufficient buffer. %.3hs over "a", a two-byte character and "z" reads three bytes and
    // gives "a" plus that character. With .2 the character is cut, so only "a" remains, padded to
    // width 2.
    const WideRow kWideRows[] = {
        wideRow(S_OK, L"A|B", StringCchPrintfW(wdest, 16, L"%hc|%C", 'A', 'B')),
        wideRow(S_OK, L"\u00e9t\u00e9", StringCchPrintfW(wdest, 16, L"%hs", "\xc3\xa9t\xc3\xa9")),
        // A lone byte of a multibyte character is no character, as in a string.
        wideRow(STRSAFE_E_INSUFFICIENT_BUFFER, L"x", StringCchPrintfW(wdest, 16, L"x%hcy", '\xc3')),
        wideRow(STRSAFE_E_INSUFFICIENT_BUFFER, L"x", StringCchPrintfW(wdest, 16, L"x%Cy", '\xe9')),
        wideRow(STRSAFE_E_INSUFFICIENT_BUFFER, L"x", StringCchPrintfW(wdest, 16, L"x%hsy", "\xe9")),
        // The precision counts bytes read; a character it cuts is left out.
        wideRow(S_OK, L"a\u00e9", StringCchPrintfW(wdest, 16, L"%.3hs", "a\xc3\xa9z")),
        wideRow(S_OK, L"[ a]", StringCchPrintfW(wdest, 16, L"[%2.2hs]", "a\xc3\xa9z")),
    };
    ExpectRows(kWideRows, std::size(kWideRows));

    char dest[16];
    auto narrow = [&](HRESULT expectHr, const char* expect, HRESULT hr) {
        return NarrowRow{expectHr, expect, hr, dest};
    };
    // In the narrow engine a wide character becomes its UTF-8 bytes, two for U+00E9 and three for
    // U+20AC. %.3ls stops at 3 bytes, so the second two-byte character does not fit.
    const NarrowRow kNarrowRows[] = {
        narrow(S_OK, "\xc3\xa9|\xe2\x82\xac", StringCchPrintfA(dest, 16, "%C|%lc", L'\u00e9', L'\u20ac')),
        narrow(S_OK, "\xc3\xa9", StringCchPrintfA(dest, 16, "%.3ls", L"\u00e9\u00e9")),  // whole characters only
        // A lone surrogate has no UTF-8 form.
        narrow(STRSAFE_E_INSUFFICIENT_BUFFER, "x", StringCchPrintfA(dest, 16, "x%Cy", static_cast<wchar_t>(0xD800))),
    };
    ExpectRows(kNarrowRows, std::size(kNarrowRows));
}

}  // namespace
