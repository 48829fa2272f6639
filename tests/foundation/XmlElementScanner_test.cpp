/*
 * Tests xmlscan::ScanXml with a visitor that records every attribute value in document order. One
 * test checks how entity and numeric references expand inside values. The other checks that a
 * failure reports its reason and byte offset, both as an xmlscan::ScanError and as a "reason at
 * byte N" string.
 */
#include "foundation/XmlElementScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every attribute value of the text's elements, in document order.
class CValueCollector : public xmlscan::IElementVisitor {
public:
    // Appends each attribute's decoded value in the order given. The int and the element name are
    // ignored, and text content is never collected.
    bool OnElementStart(int, std::string_view, const std::vector<xmlscan::Attribute>& attributes)
        override {
        for (const xmlscan::Attribute& attribute : attributes) {
            values.push_back(attribute.value);
        }
        return true;
    }
    void OnElementEnd(int) override {}

    std::vector<std::string> values;
};

TEST(XmlElementScanner, ExpandsReferencesBetweenRunsOfPlainText) {
    struct Case {
        const char* text;
        std::vector<std::string> values;
    };
    // Unknown references and a lone & are kept as written rather than refused. &#x20AC; expands to
    // its UTF-8 bytes. The text "text &lt; more" inside b adds no value, because only attributes
    // are recorded.
    const Case cases[] = {
        {"<a v=\"plain\"/>", {"plain"}},
        {"<a v=\"\"/>", {""}},
        {"<a v=\"&amp;\"/>", {"&"}},
        {"<a v=\"&lt;start\" w='end&gt;'/>", {"<start", "end>"}},
        {"<a v=\"x&amp;y&apos;z&quot;w\"/>", {"x&y'z\"w"}},
        {"<a v=\"&#65;&#x42;C&#x20AC;\"/>", {"ABC\xE2\x82\xAC"}},
        {"<a v=\"&unknown; & alone\"/>", {"&unknown; & alone"}},
        {"<a v='say \"hi\"' w=\"it's\"/>", {"say \"hi\"", "it's"}},
        {"<a v=\"one\"><b v=\"two &amp; &amp; three\">text &lt; more</b></a>",
         {"one", "two & & three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CValueCollector collector;
        std::string error;
        ASSERT_TRUE(xmlscan::ScanXml(c.text, collector, error)) << error;
        EXPECT_EQ(c.values, collector.values);
    }
}

TEST(XmlElementScanner, RefusesABrokenReferenceWhereverItStands) {
    struct Case {
        const char* text;
        const char* reason;
        size_t offset;
    };
    // Offsets are zero-based byte positions. Trace: in <a v="&#65"/> index 10 is the closing
    // quote, where ';' was expected. "<a v=\"unterminated" has 18 bytes, so offset 18 is the end
    // of input.
    const Case cases[] = {
        {"<a v=\"&#65\"/>", "expected ;", 10},
        {"<a v=\"ok &#x110000; no\"/>", "invalid numeric character entity", 18},
        {"<a>text &#x41 more</a>", "expected ;", 13},
        {"<a v=\"unterminated", "expected ' or \"", 18},
        {"<a v=\"x\"", "expected >", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CValueCollector collector;
        xmlscan::ScanError failure;
        EXPECT_FALSE(xmlscan::ScanXml(c.text, collector, failure));
        EXPECT_EQ(c.reason, failure.reason);
        EXPECT_EQ(c.offset, failure.offset);

        // The string overload reports the same failure, formatted from the same reason and offset.
        std::string error;
        EXPECT_FALSE(xmlscan::ScanXml(c.text, collector, error));
        EXPECT_EQ(std::string(c.reason) + " at byte " + std::to_string(c.offset), error);
    }
}

}  // namespace
