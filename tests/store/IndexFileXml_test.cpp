/*
 * Tests the index-file XML helpers: the nesting check XmlNestingWithin, the depth refusal in
 * ParseIndexText, and the streaming reader ForEachFileEntryOfText. The streaming reader is checked
 * against the tree path (ParseIndexText, then ForEachFileEntry) on the same texts. Both readers
 * render each entry as one "mac|path|hash|lmd" string, so the two can be compared as ordered
 * vectors, with refusals required to match too.
 */
#include "store/IndexFileXml.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XmlElementScanner.h"

namespace {

// Nested(2) is "<e><e></e></e>": depth opening tags, then as many closing ones.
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

// The limit passed is 4, so "within" holds for four open levels and fails at five.
TEST(XmlNestingWithin, CountsOnlyOpenElements) {
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    // A thousand characters with no markup at all.
    const std::string many(1000, 'x');
    std::string siblings;
    // 400 elements in all, yet none open deeper than Root plus one, so the count must track what
    // is open, not how many tags are seen.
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
        // XmlNestingWithin works on raw text, before any parse.
        EXPECT_EQ(c.within, index_files::XmlNestingWithin(c.text, 4));
    }
}

// A very deep document must come back kMalformed with the tree left empty, while exactly
// kMaxIndexXmlDepth levels still parse, so the limit is inclusive.
TEST(ParseIndexText, RefusesTooDeepDocumentsButReadsOurDepth) {
    boost::property_tree::ptree tree;
    EXPECT_EQ(index_files::EIndexRead::kMalformed,
              index_files::ParseIndexText(Nested(100000), "test: ", tree));
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(index_files::EIndexRead::kRead,
              index_files::ParseIndexText(Nested(index_files::kMaxIndexXmlDepth), "test: ", tree));
}

// One entry as a reader hands it over: the device, the path and the three
// attributes the index files carry ("-" when missing).
std::string DescribeEntry(const std::string& mac, const boost::filesystem::path& path,
                          const std::string& hash, const std::string& lmd) {
    // Joins with "|" so both readers' results compare as one string per entry.
    return mac + "|" + path.generic_string() + "|" + hash + "|" + lmd;
}

// What the tree reading gives: ParseIndexText, then ForEachFileEntry.
bool EntriesByTree(const std::string& text, std::vector<std::string>& entries) {
    boost::property_tree::ptree tree;
    // Any result other than kRead counts as refused, matching the check in EntriesByText.
    if (index_files::ParseIndexText(text, "test: ", tree) != index_files::EIndexRead::kRead) {
        return false;
    }
    index_files::ForEachFileEntry(
        tree, "test",
        [&](const std::string& mac, const boost::filesystem::path& path,
            const boost::property_tree::ptree& file) {
            // "-" stands in for a missing attribute, so an absent attribute and an empty one stay
            // distinct.
            entries.push_back(DescribeEntry(mac, path, file.get<std::string>("<xmlattr>.hash", "-"),
                                            file.get<std::string>("<xmlattr>.lmd", "-")));
        });
    return true;
}

bool EntriesByText(const std::string& text, std::vector<std::string>& entries) {
    const index_files::EIndexRead read = index_files::ForEachFileEntryOfText(
        text, "test: ", "test",
        [&](const std::string& mac, const boost::filesystem::path& path,
            const std::vector<xmlscan::Attribute>& attributes) {
            // FindAttribute gives null when the name is absent, and that is mapped to "-" as in
            // the tree version.
            const std::string* hash = xmlscan::FindAttribute(attributes, "hash");
            const std::string* lmd = xmlscan::FindAttribute(attributes, "lmd");
            entries.push_back(DescribeEntry(mac, path, hash == nullptr ? "-" : *hash,
                                            lmd == nullptr ? "-" : *lmd));
        });
    return read == index_files::EIndexRead::kRead;
}

TEST(ForEachFileEntryOfText, GivesWhatTheTreeReadingGives) {
    // Every well-formed case but the byte-order-mark one starts with the declaration the writers
    // emit.
    const std::string d(index_files::kIndexDeclaration);
    const std::string file = "<File path=\"Photo/A.JPG\" lmd=\"2024-01-01 00:00:00\"/>";
    struct Case {
        std::string text;
        int entries;  // -1: refused
    };
    // The counts follow the rules the cases show: only the first Root is read, only Devices
    // directly in it and only Files directly in those, and a File without attributes still counts.
    const Case kCases[] = {
        // As the writers make them.
        {d + "<Root><Device mac=\"AA:BB\">" + file + "</Device></Root>", 1},
        {d + "<Root/>", 0},
        {d + "<Root><Device mac=\"AA:BB\"/><Device mac=\"CC\"><File path=\"p\" hash=\"h\"/>"
             "</Device></Root>",
         1},
        // Defaults, repeated attributes and entities.
        {d + "<Root><Device><File/><File path=\"x\" path=\"y\" lmd=\"1\" lmd=\"2\"/></Device></Root>",
         2},
        {d + "<Root><Device mac=\"a&amp;b&#x41;&#66;\"><File path=\"&lt;&gt;&quot;&apos; \"/>"
             "</Device></Root>",
         1},
        {d + "<Root><Device mac='single'><File path='q\"' lmd=\"\"/></Device></Root>", 1},
        // Only the first Root, Devices directly in it, Files directly in those.
        {d + "<Root><Device mac=\"1\">" + file + "</Device></Root><Root><Device mac=\"2\">" + file +
             "</Device></Root>",
         1},
        {d + "<Other><Device mac=\"x\">" + file + "</Device></Other><Root><Device mac=\"y\">" +
             file + "</Device></Root>",
         1},
        {d + "<Root><Junk><Device mac=\"x\">" + file + "</Device></Junk><Device mac=\"z\"><Deeper>" +
             file + "</Deeper>" + file + "</Device></Root>",
         1},
        // Comments, instructions, CDATA, text, a byte-order mark, no declaration.
        {d + "<!-- c --><Root><?pi x?><Device mac=\"m\"><![CDATA[<File path=\"no\"/>]]>text" +
             file + "<!-- <File path=\"no\"/> --></Device></Root><!-- after -->",
         1},
        {"\xEF\xBB\xBF<Root><Device mac=\"bom\">" + file + "</Device></Root>", 1},
        {"", 0},
        {"   ", 0},
        // A path that is not UTF-8 is skipped, the rest is read.
        {d + "<Root><Device mac=\"m\"><File path=\"\xff\"/>" + file + "</Device></Root>", 1},
        // Refused alike.
        {d + "<Root><Device mac=\"m\">" + file, -1},
        {d + "<Root><Device mac=\"m\" " + file + "</Device></Root>", -1},
        {d + "text<Root/>", -1},
        {d + "<Root/>" + std::string(1, '\0') + "<Root/>", -1},
        {d + "<Root a=\"&#x110000;\"/>", -1},
        {d + "<Root><!-- unterminated </Root>", -1},
        {"registry", -1},
        {d + "<Root>" + Nested(40) + "</Root>", -1},
    };
    // The tree reading is the reference; the streaming reading must match its refusal and its
    // entries in order.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> byTree;
        std::vector<std::string> byText;
        const bool treeRead = EntriesByTree(c.text, byTree);
        // The expected count checks the reference itself before the two readers are compared.
        ASSERT_EQ(c.entries >= 0, treeRead);
        EXPECT_EQ(treeRead, EntriesByText(c.text, byText));
        if (treeRead) {
            EXPECT_EQ(static_cast<size_t>(c.entries), byTree.size());
            // Vector equality also checks order, so both readers must visit Devices and Files in
            // document order.
            EXPECT_EQ(byTree, byText);
        }
    }
}

}  // namespace
