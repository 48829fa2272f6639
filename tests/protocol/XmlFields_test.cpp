// Number and boolean reading rules shared by every message record, and the
// nesting pre-scan that keeps deep bodies away from the recursive reader.

#include <gtest/gtest.h>

#include <string>

#include "protocol/detail/XmlDepth.h"
#include "protocol/detail/XmlFields.h"

namespace {

TEST(XmlFieldsParseInt, AcceptsWholeDecimalTextThatFits) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Whitespace around the number is trimmed and one leading plus or minus is allowed. Anything
    // else in the text rejects the whole value, including a hex prefix, a decimal point, an inner
    // space or a second sign. The int limits are accepted exactly, and one step past either limit
    // is refused rather than wrapped.
    const Case kCases[] = {
        {"0", true, 0},
        {"2", true, 2},
        {"-17", true, -17},
        {"+5", true, 5},
        {"  42 ", true, 42},
        {"\t7\n", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},  // one past the top
        {"-2147483649", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
        {"+-1", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const auto parsed = xmlfields::ParseInt(c.text);
        // ASSERT ends the case before an empty optional could be dereferenced.
        ASSERT_EQ(c.ok, parsed.has_value());
        if (c.ok) {
            EXPECT_EQ(c.value, *parsed);
        }
    }
}

TEST(XmlFieldsParseU64, RejectsNegativeAndOutOfRange) {
    struct Case {
        const char* text;
        bool ok;
        unsigned long long value;
    };
    // Unlike ParseInt, any minus sign is refused, even on zero, while a plus sign and surrounding
    // spaces are still accepted.
    const Case kCases[] = {
        {"0", true, 0},
        {"18446744073709551615", true, 18446744073709551615ull},
        {" 1024 ", true, 1024},
        {"+3", true, 3},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},  // must not wrap to 2^64-1
        {"-0", false, 0},
        {"", false, 0},
        {"12k", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const auto parsed = xmlfields::ParseU64(c.text);
        ASSERT_EQ(c.ok, parsed.has_value());
        if (c.ok) {
            EXPECT_EQ(c.value, *parsed);
        }
    }
}

TEST(XmlFieldsParseBool, ReadsOnlyTheFourWords) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // Only 1, 0, true and false are read, after trimming; case matters, so TRUE fails just as yes
    // or 2 does.
    const Case kCases[] = {
        {"1", true, true},      {"0", true, false},     {"true", true, true},
        {"false", true, false}, {" true ", true, true}, {"TRUE", false, false},
        {"yes", false, false},  {"2", false, false},    {"", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const auto parsed = xmlfields::ParseBool(c.text);
        ASSERT_EQ(c.ok, parsed.has_value());
        if (c.ok) {
            EXPECT_EQ(c.value, *parsed);
        }
    }
}

// Builds depth opening <a> tags followed by the matching closings, so Nested(32) nests exactly 32
// deep.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

// Opening tags only, to show that elements that are never closed still add to the depth.
std::string Opened(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<b>";
    }
    return text;
}

TEST(XmlDepth, CountsOnlyRealElementNesting) {
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    std::string siblings;
    for (int i = 0; i < 1000; ++i) {
        siblings += "<a x=\"1\"/>";
    }
    // The two quoted-value cases each wrap Nested in one more element. With '/>' in the value the
    // outer element stays open, and 1 + 31 = 32 is within the bound. With '>' in the value, 1 + 32
    // = 33 is past it.
    const Case kCases[] = {
        {"exactly the bound", Nested(32), true},
        {"one past the bound", Nested(33), false},
        {"thousands of siblings", "<Root>" + siblings + "</Root>", true},
        {"self-closing tags do not nest", "<Root>" + std::string(500, ' ') + "<a/><a/><b/></Root>",
         true},
        {"'/>' inside a value does not close", "<a v=\"/>\">" + Nested(31) + "</a>", true},
        {"'>' inside a value does not end the tag", "<a v='>'>" + Nested(32) + "</a>", false},
        {"comments and declarations skipped",
         "<?xml version=\"1.0\"?><!-- <a><a><a> --><!DOCTYPE x><![CDATA[<a><a>]]>" + Nested(32),
         true},
        {"unclosed elements count", Opened(33), false},
        {"text after a zero byte is ignored", Nested(2) + std::string(1, '\0') + Nested(40),
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case uses the library bound, and the first two cases pin it at 32 open elements.
        EXPECT_EQ(c.within, xmlfields::NestingWithin(c.text, xmlfields::kMaxXmlDepth));
    }
}

TEST(XmlShape, CountsElementsAttributesAndCommentsOnly) {
    struct Case {
        const char* name;
        std::string text;
        size_t nodes;  // the smallest bound the text passes
    };
    // Inside comments and quoted values, '<' and '=' count as nothing. So <Root a="x=y<z" b='=='/>
    // counts only Root and its two attributes, and the comment case counts Root plus the comment
    // as 2.
    const Case kCases[] = {
        {"one element", "<Root/>", 1},
        {"attributes", "<Root a=\"1\" b='2'><c d=\"3\"/></Root>", 5},
        {"'=' and '<' inside values do not count", "<Root a=\"x=y<z\" b='=='/>", 3},
        {"comments count", "<Root><!-- a=1 <b> --></Root>", 2},
        {"declarations, CDATA and text do not", "<?xml version=\"1.0\"?><!DOCTYPE x>"
                                                "<Root>a=b<![CDATA[<c d=\"1\"/>]]></Root>",
         1},
        {"closing tags do not", "<Root><a></a><a></a></Root>", 3},
        {"nothing after a zero byte", "<Root/>" + std::string(1, '\0') + "<a/><a/>", 1},
    };
    // Each case is checked at its count and at one below, so the count must be exact. In the
    // attributes case Root, a, b, c and d make 5, so a bound of 4 must report eTooManyNodes.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XmlShape::eWithin, CheckXmlShape(c.text, kMaxXmlNestingDepth, c.nodes));
        EXPECT_EQ(XmlShape::eTooManyNodes, CheckXmlShape(c.text, kMaxXmlNestingDepth, c.nodes - 1));
    }
    // Depth is still checked first where both are passed.
    EXPECT_EQ(XmlShape::eTooDeep, CheckXmlShape("<a><a><a/></a></a>", 2, 1000));
}

}  // namespace
