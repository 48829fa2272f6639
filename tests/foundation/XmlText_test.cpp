// Written XML made carriable: characters XML 1.0 has no place for are
// replaced, line breaks and tabs in values survive a reader, and everything
// else (the declaration's own line break included) is left alone.

#include "foundation/XmlText.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>

namespace {

// The declaration ends in a raw line break, and every case expects it to come back unchanged, even
// though line breaks inside values become character references.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The text that each refused character or byte becomes in the expected output.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(XmlText, ReplacesWhatXmlCannotCarry) {
    struct Case {
        const char* what;
        std::string value;
        std::string written;
    };
    // Bytes that are not valid UTF-8 are replaced one byte at a time: the two-byte "cut sequence"
    // gives two replacements and the four-byte "above U+10FFFF" case gives four.
    const Case kCases[] = {
        {"plain", "Anna", "Anna"},
        {"markup already escaped", "a &amp; b", "a &amp; b"},
        {"accents and symbols", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"C1 control and DEL are XML characters", "\xC2\x85\x7F", "\xC2\x85\x7F"},
        {"U+0001", "a\x01" "b", "a" + kFffd + "b"},
        {"NUL", std::string("a\0b", 3), "a" + kFffd + "b"},
        {"escape sequence", "\x1B[2J", kFffd + "[2J"},
        {"line break", "two\nlines", "two&#10;lines"},
        {"carriage return and tab", "a\r\tb", "a&#13;&#9;b"},
        {"byte that is not UTF-8", "caf\xE9", "caf" + kFffd},
        {"cut sequence", "\xE2\x82", kFffd + kFffd},
        {"overlong slash", "\xC0\xAF", kFffd + kFffd},
        {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"U+FFFE", "\xEF\xBF\xBE", kFffd},
        {"U+FFFF", "\xEF\xBF\xBF", kFffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each value sits inside an attribute behind the declaration, so every case also checks
        // that the declaration is passed over.
        const std::string made =
            MakeXml10Carriable(kDeclaration + "<Root><D name=\"" + c.value + "\"/></Root>");
        EXPECT_EQ(kDeclaration + "<Root><D name=\"" + c.written + "\"/></Root>", made);
        // Well-formed for a strict reader, and line breaks read back as sent.
        boost::property_tree::ptree tree;
        std::istringstream in(made);
        // ASSERT stops at the first output a strict reader rejects, so later cases do not run on
        // broken text.
        ASSERT_NO_THROW(boost::property_tree::read_xml(in, tree));
        // Only the line-break case compares the value read back, checking that &#10; returns as a
        // real newline.
        if (c.value == "two\nlines") {
            EXPECT_EQ("two\nlines", tree.get<std::string>("Root.D.<xmlattr>.name"));
        }
    }
}

TEST(XmlText, TextWithoutDeclarationIsHandledWhole) {
    // Without a declaration nothing at the start is passed over, so this line break is turned into
    // a reference too.
    EXPECT_EQ("<R a=\"&#10;\"/>", MakeXml10Carriable("<R a=\"\n\"/>"));
    EXPECT_EQ(kDeclaration, MakeXml10Carriable(kDeclaration));
    EXPECT_EQ("", MakeXml10Carriable(""));
}

}  // namespace
