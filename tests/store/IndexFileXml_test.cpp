#include "store/detail/IndexFileXml.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<e>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</e>";
    }
    return text;
}

TEST(XmlNestingWithin, CountsOnlyOpenElements) {
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    const std::string many(1000, 'x');
    std::string siblings;
    for (int i = 0; i < 200; ++i) {
        siblings += "<File path=\"a\"/><Device></Device>";
    }
    const Case kCases[] = {
        {"at the limit", Nested(4), true},
        {"one past the limit", Nested(5), false},
        {"self-closing tags do not nest", "<a><b/><b/><b/><b/><b/><b/></a>", true},
        {"closed siblings do not add up", "<Root>" + siblings + "</Root>", true},
        // A quoted "/>" does not close the tag, so five levels open here.
        {"quoted '/>'", "<a x=\"/>\"><b y='>'><c><d><e>", false},
        // Tags inside a quoted value open nothing.
        {"quoted tags", "<a x=\"<b><c><d><e><f>\"></a>", true},
        {"tags in a comment", "<a><!-- <b><c><d><e><f> --></a>", true},
        {"tags in CDATA", "<a><![CDATA[<b><c><d><e><f>]]></a>", true},
        {"declaration and instruction", "<?xml version=\"1.0\"?><?pi <b><c>?><a></a>", true},
        {"unterminated tag left to the parser", "<a><b", true},
        {"plain text", many, true},
        {"empty", "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.within, index_files::XmlNestingWithin(c.text, 4));
    }
}

TEST(ParseIndexText, RefusesTooDeepDocumentsButReadsOurDepth) {
    boost::property_tree::ptree tree;
    EXPECT_EQ(index_files::EIndexRead::kMalformed,
              index_files::ParseIndexText(Nested(100000), "test: ", tree));
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(index_files::EIndexRead::kRead,
              index_files::ParseIndexText(Nested(index_files::kMaxIndexXmlDepth), "test: ", tree));
}

}  // namespace
