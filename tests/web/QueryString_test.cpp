// The query readers as the pages and the login rely on them: which part of
// a query lands where, what a broken escape leaves, and which texts count
// as numbers.

#include <gtest/gtest.h>

#include "web/QueryString.h"

namespace {

// A repeated name keeps its last value, and a part without '=' is dropped. Only the first '='
// splits, so "k=v=w" gives "v=w", and an empty name is kept.
TEST(ParseQueryString, LaterPartsReplaceEarlierOnesAndPartsWithoutEqualsAreDropped) {
    struct Case {
        const char* query;
        ParamMap expected;
    };
    const Case kCases[] = {
        {"a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        {"x&y=", {{"y", ""}}},
        {"", {}},
        {"&&", {}},
        {"k=v=w", {{"k", "v=w"}}},
        {"=v", {{"", "v"}}},
        // Names stay encoded, so the map's order is that of the raw names.
        {"mac=AA%3ABB&Notify=1", {{"Notify", "1"}, {"mac", "AA%3ABB"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        ParamMap map;
        // A fresh map for each case lets the expected map be compared whole.
        parseQueryString(map, c.query);
        EXPECT_EQ(c.expected, map);
    }
}

// Decoding stops at the first escape it cannot read: "%zzabc" and "a%zz%41" keep only the text
// before it. A trailing "%" or "%4" is dropped.
TEST(DecodeUrlString, EscapesAndWhereBrokenOnesCutTheText) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    const Case kCases[] = {
        {"A%20B", "A B"},
        {"A+B", "A+B"},  // '+' is no blank
        {"50%", "50"},
        {"%zzabc", ""},
        {"%4", ""},
        {"ab%4", "ab"},
        {"%2FUsers%2FShared", "/Users/Shared"},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"%4g", std::string("\x04", 1)},  // one digit read, both characters used
        {"%00x", std::string("\0x", 2)},
        {"a%zz%41", "a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.decoded, decodeURLString(c.text));
    }
}

// "%26amp%3B" decodes to "&amp;", which is then turned into "&". The wide version also converts
// from UTF-8, giving empty for bytes that are not UTF-8, such as %FF.
TEST(GetAndDecodeParam, DecodesConvertsAndUndoesAmpEntities) {
    ParamMap map;
    parseQueryString(map, "n=Caf%C3%A9%20%26amp%3B%20Bar&bad=%FF&plus=a+b");
    EXPECT_EQ("Caf\xc3\xa9 & Bar", getAndDecodeParamStr(map, "n"));
    EXPECT_EQ(L"Caf\u00e9 & Bar", getAndDecodeParam(map, "n"));
    EXPECT_EQ(L"", getAndDecodeParam(map, "bad"));  // not UTF-8
    // '+' stays '+' here as well, as in decodeURLString.
    EXPECT_EQ(L"a+b", getAndDecodeParam(map, "plus"));
    EXPECT_EQ(L"", getAndDecodeParam(map, "missing"));
    EXPECT_EQ("", getQueryParam(map, "missing"));
}

// Leading blanks and a sign are accepted, and trailing text after digits is ignored. 2147483648 is
// one past the int maximum and fails.
TEST(StrToInt, LeadingNumberThatFitsAnInt) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case kCases[] = {
        {"8080", true, 8080},        {"8080x", true, 8080}, {" 42", true, 42},
        {"-7", true, -7},            {"+7", true, 7},       {"2147483647", true, 2147483647},
        {"2147483648", false, 0},    {"", false, 0},        {"abc", false, 0},
        {"x1", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // ok starts as the opposite of the expected result, which proves strToInt writes it in
        // every case.
        bool ok = !c.ok;
        const int value = strToInt(c.text, &ok);
        EXPECT_EQ(c.ok, ok);
        if (c.ok) {
            EXPECT_EQ(c.value, value);
        }
    }
}

TEST(GetDomainAndPageParts, HostValuesAndUrls) {
    struct Case {
        const char* url;
        const char* domain;
        const char* page;
    };
    const Case kCases[] = {
        {"192.168.1.5:8084", "192.168.1.5", "untouched"},
        {"//server:8085/index.html", "server", "index.html"},
        {"http://host/a/b", "host", "a/b"},
        {"plain", "plain", "untouched"},
        {"", "", "untouched"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        // domain starts as "x", so each row proves it is always overwritten. A port after the host
        // is cut off, and page changes only when a '/' follows the host.
        std::string domain = "x";
        std::string page = "untouched";
        getDomainAndPagePartsFromURL(c.url, domain, page);
        EXPECT_EQ(c.domain, domain);
        EXPECT_EQ(c.page, page);
    }
}

}  // namespace
