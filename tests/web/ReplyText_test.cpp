// Reply values never break out of their quotes: each character that could
// end the string or start markup is escaped, everything else is kept.

#include <gtest/gtest.h>

#include "web/ReplyText.h"

namespace {

TEST(EscapeReplyValue, QuotesBackslashesControlsAndMarkup) {
    struct Case {
        std::string value;
        std::string escaped;
    };
    const Case kCases[] = {
        {"Phone", "Phone"},
        {"Bob's", "Bob\\'s"},
        {"a\\b", "a\\\\b"},
        {"\\'", "\\\\\\'"},
        {"100%s", "100%s"},
        {"<img src=x>", "\\u003cimg src=x\\u003e"},
        {"a&b", "a\\u0026b"},
        {"line\nbreak\t", "line\\u000abreak\\u0009"},
        {std::string("nul\0", 4), "nul\\u0000"},
        {"\"double\"", "\"double\""},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.escaped, EscapeReplyValue(c.value));
    }
}

TEST(CReplyRecord, FieldsInOrderAndListsJoined) {
    CReplyRecord first;
    first.Add("deviceName", std::wstring(L"Ann's \u00e9")).Add("allowBrowsing", "1");
    CReplyRecord second;
    second.Add("deviceName", "B");
    EXPECT_EQ("{deviceName:'Ann\\'s \xc3\xa9',allowBrowsing:'1'}", first.Text());
    EXPECT_EQ("[{deviceName:'Ann\\'s \xc3\xa9',allowBrowsing:'1'},{deviceName:'B'}]",
              ReplyList({first, second}));
    EXPECT_EQ("[]", ReplyList({}));
    // A code point UTF-8 cannot carry is left out, not thrown on.
    EXPECT_EQ("ab", ReplyUtf8(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}));
}

}  // namespace
