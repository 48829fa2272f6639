// The shared XML worker: reading base records by their defaults, refusing
// bodies that are not well-formed or too deep, and writing byte-exact
// bodies.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protocol/CXMLCreator.h"
#include "protocol/CXMLParser.h"
#include "XmlTestSupport.h"

namespace {

using xmltest::Body;
using xmltest::kDeclaration;
using xmltest::Text;

// Root counts as the first level, so Deep(32) is Root plus 31 nested <a> elements, 32 levels in
// all.
std::string Deep(int depth) {
    std::string text = "<Root>";
    for (int i = 1; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 1; i < depth; ++i) {
        text += "</a>";
    }
    return text + "</Root>";
}

// Root holding `elements` copies of `element`.
std::string Wide(const std::string& element, int elements) {
    std::string text = "<Root>";
    for (int i = 0; i < elements; ++i) {
        text += element;
    }
    return text + "</Root>";
}

TEST(XMLParserErrors, OnlyUnusableBodiesSetTheFlag) {
    struct Case {
        const char* name;
        std::string body;
        bool error;
        const char* logged;  // start of the expected log line, or nullptr
    };
    // The tree cases count Root too. kMaxTreeNodes - 1 copies of <a/> plus Root reach the bound
    // exactly and pass, while kMaxTreeNodes copies go one over. Each <a b="1" c='=2'/> is three
    // nodes, so half the bound in copies overshoots it by half again. Each comment counts as one
    // node.
    const Case kCases[] = {
        {"empty Root", "<Root/>", false, nullptr},
        {"no Root at all", "<Other a=\"1\"/>", false, nullptr},
        {"empty body", "", false, nullptr},
        {"declaration only", kDeclaration, false, nullptr},
        {"plain text", "hello", true, "Incoming XML is incorrect!"},
        {"unterminated tag", "<Root><HandShakeRequest marker=\"x", true,
         "Incoming XML is incorrect!"},
        {"unclosed Root", "<Root>", true, "Incoming XML is incorrect!"},
        {"nesting at the bound", Deep(32), false, nullptr},
        {"nesting past the bound", Deep(33), true, "Incoming XML is incorrect!"},
        {"very deep", Deep(100000), true, "Incoming XML is incorrect!"},
        {"nodes at the tree bound", Wide("<a/>", CXMLParser::kMaxTreeNodes - 1), false, nullptr},
        {"one element past the tree bound", Wide("<a/>", CXMLParser::kMaxTreeNodes), true,
         "Incoming XML is refused: more than 4096"},
        {"attributes are nodes", Wide("<a b=\"1\" c='=2'/>", CXMLParser::kMaxTreeNodes / 2), true,
         "Incoming XML is refused: more than 4096"},
        {"comments are nodes", Wide("<!-- x -->", CXMLParser::kMaxTreeNodes), true,
         "Incoming XML is refused: more than 4096"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built before parsing, so only the lines written by this case are inspected.
        xmltest::CLogTail log;
        // On success the record must come back at its defaults, even for bodies with no
        // HandShakeRequest element. On failure the preset values must survive unchanged.
        HandShakeRequest record;
        record.marker = "kept";
        record.syncThread = 7;
        CXMLParser parser(Body(c.body), record);
        EXPECT_EQ(c.error, parser.HasError());
        if (c.error) {
            EXPECT_EQ("kept", record.marker);  // untouched on failure
            EXPECT_EQ(7, record.syncThread);
            ASSERT_FALSE(log.Lines().empty());
            // rfind with position 0 can only match at the start, so this checks that the last log
            // line begins with the expected text; the streamed line shows that log line on
            // failure.
            EXPECT_EQ(0u, log.Lines().back().rfind(c.logged, 0)) << log.Lines().back();
        } else {
            EXPECT_EQ("unknownGUID", record.marker);
            EXPECT_EQ(1, record.syncThread);
        }
    }
}

TEST(XMLParserErrors, BodyWithoutTrailingZeroIsReadWhole) {
    const std::string xml = "<Root><StateInfo state=\"3\"/></Root>";
    CStateInfo record;
    // The vector has no trailing zero, yet the body is still read to its last character, so the
    // closing tag is not lost.
    CXMLParser parser(std::vector<char>(xml.begin(), xml.end()), record);
    EXPECT_FALSE(parser.HasError());
    EXPECT_EQ(3, record.state);
}

TEST(XMLParserHandShake, DefaultsAndNumbers) {
    struct Case {
        const char* body;
        const char* marker;
        int syncThread;
    };
    // A number that does not parse whole, including one that overflows int, gives the default 1
    // rather than a partial value. " 3 " is trimmed to 3, and an empty marker stays empty instead
    // of taking the default. Only the first HandShakeRequest is read, and elements with other
    // names are skipped.
    const Case kCases[] = {
        {"<Root><HandShakeRequest marker=\"{G}\" syncthread=\"2\"/></Root>", "{G}", 2},
        {"<Root><HandShakeRequest syncthread=\"0\"/></Root>", "unknownGUID", 0},
        {"<Root><HandShakeRequest marker=\"\" syncthread=\"word\"/></Root>", "", 1},
        {"<Root><HandShakeRequest syncthread=\"2abc\"/></Root>", "unknownGUID", 1},
        {"<Root><HandShakeRequest syncthread=\" 3 \"/></Root>", "unknownGUID", 3},
        {"<Root><HandShakeRequest syncthread=\"99999999999\"/></Root>", "unknownGUID", 1},
        {"<Root><HandShakeRequest marker=\"first\"/><HandShakeRequest marker=\"second\"/></Root>",
         "first", 1},
        {"<Root><Other syncthread=\"2\"/></Root>", "unknownGUID", 1},
        // Element text and unknown attributes are ignored.
        {"<Root><HandShakeRequest x=\"1\">3</HandShakeRequest></Root>", "unknownGUID", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.body);
        HandShakeRequest record;
        // Preset to a value no case expects, so a field that was not reset would show.
        record.syncThread = -5;
        CXMLParser parser(Body(c.body), record);
        ASSERT_FALSE(parser.HasError());
        EXPECT_EQ(c.marker, record.marker);
        EXPECT_EQ(c.syncThread, record.syncThread);
    }
}

TEST(XMLParserBaseRecords, ReadEveryField) {
    {
        HandShakeResponse r;
        CXMLParser p(Body("<Root><HandShakeResponse versionmajor=\"2\" versionminor=\"x\" "
                          "serverid=\"srv\"/></Root>"),
                     r);
        EXPECT_EQ(2, r.versionMajor);
        // versionminor "x" gives 0, so this record's numeric default is 0, not the 1 that
        // HandShakeRequest uses for syncThread.
        EXPECT_EQ(0, r.versionMinor);
        EXPECT_EQ("srv", r.serverId);
    }
    {
        // The same record is parsed twice: a missing code resets the preset 55 to 0, and the
        // second body then sets 1005.
        StandardResponse r(55);
        CXMLParser p(Body("<Root><StandardResponse text=\"x\"/></Root>"), r);
        EXPECT_EQ(0, r.code);
        CXMLParser q(Body("<Root><StandardResponse code=\"1005\"/></Root>"), r);
        EXPECT_EQ(1005, r.code);
    }
    {
        CDataServerPreferences r;
        r.lang = "de";
        // The entity &amp; is decoded and the two UTF-8 bytes become the single wide character é.
        // The preset lang "de" is replaced by the default "en" because the body carries no lang.
        CXMLParser p(Body("<Root><Preferences name=\"Mac &amp; \xC3\xA9\" status=\"4\"/></Root>"), r);
        EXPECT_EQ(L"Mac & \u00e9", r.name);
        EXPECT_EQ(L"", r.storage);
        EXPECT_EQ(4, r.status);
        EXPECT_EQ("en", r.lang);
    }
    {
        CDataServerPreferences r;
        // The byte pair is not valid UTF-8, so only name falls back to empty; the parse as a whole
        // succeeds and lang is still read.
        CXMLParser p(Body("<Root><Preferences name=\"bad \xC3\x28\" lang=\"fr\"/></Root>"), r);
        EXPECT_FALSE(p.HasError());
        EXPECT_EQ(L"", r.name);  // not UTF-8
        EXPECT_EQ("fr", r.lang);
    }
    {
        CNewFromDeviceInfo r;
        CXMLParser p(Body("<Root><NewFromDeviceInfo number=\"12\" name=\"n\" path=\"a/b\"/></Root>"),
                     r);
        EXPECT_EQ(12, r.number);
        EXPECT_EQ(L"n", r.name);
        EXPECT_EQ(L"a/b", r.path);
    }
    {
        CStringMsgInfo r;
        // Only Param children are collected, in body order; a Param without a value adds an empty
        // string, and the Other element is skipped.
        CXMLParser p(Body("<Root><MsgInfo id=\"STR_X\"><Param value=\"a\"/><Other value=\"z\"/>"
                          "<Param/><Param value=\"c\"/></MsgInfo></Root>"),
                     r);
        EXPECT_EQ(L"STR_X", r.id);
        EXPECT_EQ((std::vector<std::wstring>{L"a", L"", L"c"}), r.parameters);
    }
    {
        CPendingFailedFinish r;
        // An Error child without errorCode still adds an entry, with value 0, so the list length
        // follows the children, not errFilesCnt.
        CXMLParser p(Body("<Root><PendingFailedFinish deviceName=\"d\" filesCnt=\"3\" "
                          "errFilesCnt=\"1\"><Error errorCode=\"5000\"/><Error/></PendingFailedFinish>"
                          "</Root>"),
                     r);
        EXPECT_EQ(L"d", r.deviceName);
        EXPECT_EQ(3, r.filesCnt);
        EXPECT_EQ(1, r.errFilesCnt);
        EXPECT_EQ((std::vector<int>{5000, 0}), r.errorCodes);
    }
}

// Writes `fill` into a fresh creator and returns the exact body text.
template <typename Fill>
std::string Written(Fill fill) {
    CXMLCreator creator("test");
    fill(creator);
    // Starts non-empty, so the result shows that PTreeToVector replaces the vector's content:
    // every expected body begins with the declaration, not with 'x'.
    std::vector<char> out{'x'};
    creator.PTreeToVector(out);
    return Text(out);
}

TEST(XMLCreatorBodies, ExactBytes) {
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    CStringMsgInfo message;
    message.id = L"STR_ID";
    message.parameters = {L"one", L"two"};
    CPendingFailedFinish failed;
    failed.deviceName = L"Phone";
    failed.filesCnt = 4;
    failed.errFilesCnt = 2;
    failed.errorCodes = {1, 5000};
    CDataServerPreferences preferences;
    preferences.name = L"A&B \"Mac\" <1> it's";
    preferences.storage = L"/Users/x/Vortan \u00e9";
    preferences.lang = "de";
    preferences.status = 3;

    // An empty tree still yields the declaration, and a payload that writes nothing leaves out
    // Root entirely. StandardResponse fills text from its code, and a second record of a fixed
    // type overwrites the first. Preferences and the notification records add one element per
    // call. A value made only of spaces has its first space written as &#32;.
    const Case kCases[] = {
        {"empty tree", Written([](CXMLCreator&) {}), kDeclaration},
        {"standard response for 0",
         Written([](CXMLCreator& c) { c.CreateNodeData(StandardResponse(0)); }),
         kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>"},
        {"code-only payload adds nothing",
         Written([](CXMLCreator& c) {
             c.CreateNodeData(StandardResponse(1));
             c.CreateNodeData(StandardResponseOnly());
         }),
         kDeclaration + "<Root><StandardResponse code=\"1\" text=\"Failed!\"/></Root>"},
        {"request-only payload writes no Root",
         Written([](CXMLCreator& c) { c.CreateNodeData(StandardResponseOnly()); }),
         kDeclaration},
        {"handshake pair",
         Written([](CXMLCreator& c) {
             c.CreateNodeData(HandShakeRequest{"{GUID}", 2});
             c.CreateNodeData(HandShakeResponse{1, 2, "id"});
         }),
         kDeclaration +
             "<Root><HandShakeRequest marker=\"{GUID}\" syncthread=\"2\"/>"
             "<HandShakeResponse versionmajor=\"1\" versionminor=\"2\" serverid=\"id\"/></Root>"},
        {"same fixed record twice overwrites",
         Written([](CXMLCreator& c) {
             c.CreateNodeData(CStateInfo{1});
             c.CreateNodeData(CStateInfo{2});
         }),
         kDeclaration + "<Root><StateInfo state=\"2\"/></Root>"},
        {"preferences escaped, always appended",
         Written([&](CXMLCreator& c) {
             // The five XML special characters are escaped and é is written as raw UTF-8 bytes. A
             // default record writes empty texts, status 0 and lang "en".
             c.CreateNodeData(preferences);
             c.CreateNodeData(CDataServerPreferences());
         }),
         kDeclaration +
             "<Root><Preferences name=\"A&amp;B &quot;Mac&quot; &lt;1&gt; it&apos;s\" "
             "storage=\"/Users/x/Vortan \xC3\xA9\" status=\"3\" lang=\"de\"/>"
             "<Preferences name=\"\" storage=\"\" status=\"0\" lang=\"en\"/></Root>"},
        {"blank-only value",
         Written([](CXMLCreator& c) { c.CreateNodeData(HandShakeResponse{0, 0, "  "}); }),
         kDeclaration +
             "<Root><HandShakeResponse versionmajor=\"0\" versionminor=\"0\" "
             "serverid=\"&#32; \"/></Root>"},
        {"pending file offer with the largest size",
         Written([](CXMLCreator& c) {
             // The largest 64-bit value is written in full decimal, with no truncation.
             c.CreateNodeData(CPendingFileIntentRequest{L"IMG_1.JPG",
                                                        std::numeric_limits<unsigned long long>::max()});
         }),
         kDeclaration +
             "<Root><PendingFileIntent name=\"IMG_1.JPG\" size=\"18446744073709551615\"/></Root>"},
        {"pending task offer",
         Written([](CXMLCreator& c) { c.CreateNodeData(CPendingTaskIntentRequest{3, 10, true}); }),
         kDeclaration + "<Root><PendingTaskIntent count=\"3\" size=\"10\" hasFolder=\"true\"/></Root>"},
        {"notification records",
         Written([&](CXMLCreator& c) {
             c.CreateNodeData(CNewFromDeviceInfo{-2, L"n", L"p"});
             c.CreateNodeData(message);
             // An empty parameter list writes a self-closing MsgInfo that carries only id.
             c.CreateNodeData(CStringMsgInfo{L"E", {}});
             // Each entry of errorCodes becomes one Error child, in order, after the three
             // attributes.
             c.CreateNodeData(failed);
         }),
         kDeclaration +
             "<Root><NewFromDeviceInfo number=\"-2\" name=\"n\" path=\"p\"/>"
             "<MsgInfo id=\"STR_ID\"><Param value=\"one\"/><Param value=\"two\"/></MsgInfo>"
             "<MsgInfo id=\"E\"/>"
             "<PendingFailedFinish deviceName=\"Phone\" filesCnt=\"4\" errFilesCnt=\"2\">"
             "<Error errorCode=\"1\"/><Error errorCode=\"5000\"/></PendingFailedFinish></Root>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The bodies are compared whole, so any change in spacing, quoting or attribute order
        // fails.
        EXPECT_EQ(c.expected, c.actual);
    }
}

// Written by the creator, then read by the parser.
CDataServerPreferences RoundTrip(const CDataServerPreferences& written) {
    // Writes one Preferences element and reads it back through Body, which adds the trailing zero
    // that received bodies carry. The EXPECT inside this helper reports against the calling test
    // and prints the written body.
    CXMLCreator creator("test");
    creator.CreateNodeData(written);
    std::vector<char> out;
    creator.PTreeToVector(out);
    CDataServerPreferences read;
    CXMLParser parser(Body(Text(out)), read);
    EXPECT_FALSE(parser.HasError()) << Text(out);
    return read;
}

TEST(XMLCreatorBodies, EscapedTextsReadBackUnchanged) {
    CDataServerPreferences written;
    // Covers every escaped character plus one outside the basic plane, which must survive both the
    // wide-to-UTF-8 write and the read.
    written.name = L"Tom & \"Jerry\" <'x'> \U0001F600";
    // Two spaces must come back as two spaces, which relies on the &#32; form seen in the
    // blank-only body.
    written.storage = L"  ";
    written.lang = "a&b";
    written.status = -1;
    const CDataServerPreferences read = RoundTrip(written);
    EXPECT_EQ(written.name, read.name);
    EXPECT_EQ(written.storage, read.storage);
    EXPECT_EQ(written.lang, read.lang);
    EXPECT_EQ(written.status, read.status);
}

TEST(XMLCreatorBodies, ValuesXmlCannotCarryStillMakeAReadableBody) {
    CDataServerPreferences written;
    // The \x01 must come back as U+FFFD, not be dropped and not make the write fail.
    written.name = L"Ph\x01one\nname\t";
    written.storage = L"/srv/st\x7Fore";
    // The escape character and the byte 0xFF, which is not UTF-8 on its own, are each replaced,
    // giving two U+FFFD sequences in the narrow lang field.
    written.lang = "en\x1B\xFF";
    const CDataServerPreferences read = RoundTrip(written);
    EXPECT_EQ(L"Ph\uFFFDone\nname\t", read.name);  // line breaks and tabs survive
    EXPECT_EQ(written.storage, read.storage);        // DEL is an XML character
    EXPECT_EQ("en\xEF\xBF\xBD\xEF\xBF\xBD", read.lang);
}

TEST(XMLCreatorBodies, InvalidCodePointThrowsOutOfCreateNodeData) {
    CXMLCreator creator("test");
    CNewFromDeviceInfo record;
    // A lone high surrogate has no code point to encode, and the conversion is expected to throw
    // out of CreateNodeData instead of writing a body.
    record.name = std::wstring(1, static_cast<wchar_t>(0xD800));
    EXPECT_THROW(creator.CreateNodeData(record), std::exception);
}

}  // namespace
