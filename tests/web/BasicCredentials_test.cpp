// The Basic login header taken apart and checked: what decodes, where the
// name ends, and which pairs match.

#include <gtest/gtest.h>

#include "web/BasicCredentials.h"

namespace {

// Base64 yields six bits per character: "YQ" gives 12 bits, one whole byte 'a', while a lone "Y"
// gives 6 bits and so no byte; "+/+/" checks the alphabet's last two characters and bytes above
// 0x7f.
TEST(Base64Decode, GroupsPartialGroupsAndWhereDecodingStops) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    const Case kCases[] = {
        {"YWRtaW46YWJjZA==", "admin:abcd"},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"YWJj", "abc"},
        {"YWJj=ZGVm", "abc"},   // stops at '='
        {"YWJj ZGVm", "abc"},   // and at a character outside the alphabet
        {"", ""},
        {"Y", ""},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const Case& c : kCases) {
        // Names the failing input, since all cases run in one test.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.decoded, base64_decode(c.text));
    }
}

// Only the first colon splits, so the password keeps any later ones; an empty name still parses,
// and decoded UTF-8 becomes wide text.
TEST(ParseBasicCredentials, SplitsAtTheFirstColon) {
    struct Case {
        const char* header;
        bool parsed;
        std::wstring name;
        std::wstring password;
    };
    const Case kCases[] = {
        {"Basic YWRtaW46YWJjZA==", true, L"admin", L"abcd"},
        {"Basic YWRtaW46YTpiOmM=", true, L"admin", L"a:b:c"},   // admin:a:b:c
        {"Basic OnB3", true, L"", L"pw"},                        // :pw
        {"Basic w6k6w6k=", true, L"\u00e9", L"\u00e9"},          // é:é
        {"Basic YWRtaW4=", false, L"", L""},                     // no colon
        {"Basic", false, L"", L""},
        {"", false, L"", L""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.header);
        const std::optional<LoginPair> pair = ParseBasicCredentials(c.header);
        // An ASSERT ends the whole test, so a pair that should not exist is never read.
        ASSERT_EQ(c.parsed, pair.has_value());
        if (pair) {
            EXPECT_EQ(c.name, pair->name);
            EXPECT_EQ(c.password, pair->password);
        }
    }
}

// Every text must match whole and in case, so a prefix or a longer text fails; a pair with an
// empty name or password never matches, even against an equal empty pair.
TEST(LoginPairMatches, WholeCaseSensitiveTextsAndNeverEmpty) {
    struct Case {
        LoginPair given;
        std::wstring name;
        std::wstring password;
        bool matches;
    };
    const Case kCases[] = {
        {{L"admin", L"abcd"}, L"admin", L"abcd", true},
        {{L"Admin", L"abcd"}, L"admin", L"abcd", false},
        {{L"admin", L"abcD"}, L"admin", L"abcd", false},
        {{L"admin", L"abc"}, L"admin", L"abcd", false},
        {{L"admin", L"abcde"}, L"admin", L"abcd", false},
        {{L"admin", L""}, L"admin", L"", false},
        {{L"", L""}, L"", L"", false},
        {{L"", L"abcd"}, L"", L"abcd", false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.matches, LoginPairMatches(c.given, c.name, c.password));
    }
}

}  // namespace
