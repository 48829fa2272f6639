#include "foundation/TextHelpers.h"

#include <gtest/gtest.h>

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
        SCOPED_TRACE(utf16_to_utf8(c.text));
        EXPECT_EQ(c.parts, Split(c.text, c.delimiter, c.keepEmpty));
    }
}
