// The element-by-element reader of check and balance lists against the
// document-tree reading it replaces: for hand-picked bodies that probe the
// corners of the XML reader's grammar, and for thousands of generated and
// mutated bodies, both must accept and refuse the same texts and give the
// same entries. Plus the bound on the number of entries.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/CXMLParser.h"
#include "protocol/FileListBody.h"
#include "protocol/detail/XmlFields.h"
#include "store/CMediaFileList.h"

namespace {

using namespace std::string_literals;

// The tree reading: Boost's reader, then Root / first FileList / File with
// the attribute rules of every record.
class CTreeListReading : public CXMLParser {
public:
    // Reads the body as a document tree and adds one entry per File child of the list that
    // FindRecord returns. It leaves `files` untouched when the parse fails or no list is found.
    CTreeListReading(const std::string& body, CMediaFileList& files) {
        ParseXML(body.data(), body.size());
        // On a parse error `files` stays as it was and HasError stays set. ExpectSameReading
        // compares that flag with the scanner's status.
        if (HasError()) {
            return;
        }
        // No FileList is not an error: the body counts as accepted with no entries.
        const auto* list = FindRecord("FileList");
        if (list == nullptr) {
            return;
        }
        const std::wstring unknown = L"unknownFilename";
        // Each child is a name paired with its subtree, so non-File children such as text or other
        // elements are skipped by name alone.
        for (const auto& child : *list) {
            if (child.first != "File") {
                continue;
            }
            const auto* element = &child.second;
            // Missing attributes fall back to "unknownFilename", the epoch date, type 1 and offset
            // 0. The scanner has to apply the same defaults for Describe to match.
            files.AddFileToList(
                xmlfields::ReadWide(element, "absolutepath", unknown),
                CMediaFile(xmlfields::ReadWide(element, "relativepath", unknown),
                           xmlfields::ReadText(element, "lastmoddate", "1970-01-01 00:00:00"),
                           xmlfields::ReadInt(element, "filetype", 1),
                           xmlfields::ReadU64(element, "lastreceivedbyte", 0)));
        }
    }
};

// Spells out every entry so that any difference shows as text. Each wide character of the key and
// of rawPath is written as its number, so non-ASCII or invalid input compares exactly: the key
// L"/a" gives "2:47,97,".
std::string Describe(const CMediaFileList& files) {
    std::string text;
    // Entries are compared in the container's own order, so both readings must hold the same keys,
    // not just the same count.
    for (const auto& entry : files) {
        const CMediaFile& file = entry.second;
        text += std::to_string(entry.first.size()) + ":";
        for (const wchar_t c : entry.first) {
            text += std::to_string(static_cast<unsigned long>(c)) + ",";
        }
        text += " raw=" + std::to_string(file.rawPath.size()) + " path=" + file.filePath.string() +
                " date=" + file.lastModDate.ToStr(CSyncDate::GeneralMask, false) +
                " type=" + std::to_string(file.fileType) +
                " offset=" + std::to_string(file.lastReceivedByte) + "\n";
        for (const wchar_t c : file.rawPath) {
            text += std::to_string(static_cast<unsigned long>(c)) + ",";
        }
        text += "\n";
    }
    return text;
}

// Both readings of `body` agree; returns whether it was accepted.
bool ExpectSameReading(const std::string& body) {
    CMediaFileList byTree;
    CTreeListReading tree(body, byTree);
    CMediaFileList byScan;
    const FileListReadStatus status = ReadFileListBody(body, byScan);
    // Acceptance must agree: the tree reports an error exactly when the scanner returns anything
    // other than eOk.
    EXPECT_EQ(tree.HasError(), status != FileListReadStatus::eOk);
    if (!tree.HasError()) {
        EXPECT_EQ(Describe(byTree), Describe(byScan));
    } else {
        // The scanner's list starts empty, so this checks that a refused body leaves no entries
        // behind.
        EXPECT_TRUE(byScan.empty());
    }
    return !tree.HasError();
}

// Every attribute differs from its default, so a reading that skips one shows up in Describe.
const std::string kFile =
    "<File absolutepath=\"/a\" relativepath=\"DCIM/:nopm:a.jpg\" lastmoddate=\"2024-01-31 "
    "12:34:56\" filetype=\"4\" lastreceivedbyte=\"99\"/>";

TEST(FileListBody, ReadsAsTheTreeReaderDoesOnTheGrammarsCorners) {
    // Each body probes one rule of the reader, such as BOMs, declarations, DOCTYPE subsets with
    // brackets in entity values, comments, CDATA, mismatched or extra closing tags, character
    // references out of range, and quoting. The `s` literal keeps the embedded NUL and the bytes
    // after it in the body.
    const std::string kBodies[] = {
        "",
        "   \n\t",
        "\xEF\xBB\xBF<Root><FileList>" + kFile + "</FileList></Root>",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><FileList>" + kFile +
            "</FileList></Root>",
        "<?xml?><Root/>",
        "<?xml version=\"1.0\"",
        "<?pi data?><Root><FileList>" + kFile + "</FileList></Root>",
        "<!DOCTYPE Root [<!ENTITY a \"[x]\">]><Root><FileList>" + kFile + "</FileList></Root>",
        "<!DOCTYPE Root [<!ENTITY a \"[x\">]><Root/>",
        "<!DOCTYPERoot><Root/>",
        "<!something else><Root/>",
        "<!-- c --><Root><!-- <FileList> --><FileList>" + kFile + "</FileList></Root>",
        "<Root><!-- unterminated",
        "<Root><FileList><![CDATA[<File absolutepath=\"/cdata\"/>]]>" + kFile +
            "</FileList></Root>",
        "<Root><FileList><![CDATA[open</FileList></Root>",
        // Closing tags are not compared with what they close.
        "<Root><FileList>" + kFile + "</Root></FileList>",
        "<Root><FileList>" + kFile + "</></>",
        "<Root><FileList>" + kFile + "</FileList></Root></Extra>",
        "<Root><FileList>" + kFile,
        "text<Root/>",
        "<Root/>trailing",
        "<Root>text &amp; more &#65; &#x42; <FileList>" + kFile + "</FileList></Root>",
        "<Root>bad &#65 reference</Root>",
        "<Root>&#x110000;</Root>",
        "<Root>&#xFFFFFFFFFFFFFFFF0041;</Root>",
        "<Root><FileList><File absolutepath=\"&#;&#x;\"/></FileList></Root>",
        "<Root><FileList><File absolutepath=\"&#1a;&#xD800;&bogus;&&amp;&apos;&quot;&lt;&gt;\"/>"
        "</FileList></Root>",
        "<Root><FileList><File absolutepath='/single \"quoted\"'/></FileList></Root>",
        "<Root><FileList><File absolutepath=\"/a\"relativepath=\"b\"/></FileList></Root>",
        "<Root><FileList><File absolutepath = \"/spaced\" /></FileList></Root>",
        "<Root><FileList><File absolutepath=\"/a\" absolutepath=\"/b\"/></FileList></Root>",
        "<Root><FileList><File absolutepath=/a/></FileList></Root>",
        "<Root><FileList><File absolutepath=\"/a/></FileList></Root>",
        "<Root><FileList><File absolutepath></FileList></Root>",
        "<Root><FileList><File !x=\"1\"/></FileList></Root>",
        "<Root><FileList><File/ ></FileList></Root>",
        "<Root><FileList><File<x=\"1\"/></FileList></Root>",
        "<Root><FileList><File>text<Nested absolutepath=\"/n\"/></File>" + kFile +
            "</FileList></Root>",
        "<Root><FileList><file absolutepath=\"/lower\"/>" + kFile + "</FileList></Root>",
        "<Root><Other/><FileList absolutepath=\"x\">" + kFile +
            "</FileList><FileList><File absolutepath=\"/second list\"/></FileList></Root>",
        "<Other><FileList>" + kFile + "</FileList></Other><Root><FileList><File "
            "absolutepath=\"/in root\"/></FileList></Root><Root><FileList><File "
            "absolutepath=\"/second root\"/></FileList></Root>",
        "<Root><Wrapper><FileList>" + kFile + "</FileList></Wrapper></Root>",
        "<Root><FileList><File absolutepath=\"/v\" filetype=\" +7 \" lastreceivedbyte=\"-1\" "
        "lastmoddate=\"not a date\"/></FileList></Root>",
        "<Root><FileList><File absolutepath=\"\xC3\x28\" relativepath=\"\xFF\"/></FileList></Root>",
        "<Root><FileList>" + kFile + "</FileList></Root>\0<garbage"s,
        "<Root\t\n><FileList\r>" + kFile + "</FileList \n></Root\t>",
        "<Root><?pi in element?><!DOCTYPE inside><FileList>" + kFile + "</FileList></Root>",
        "<Root><FileList><File absolutepath=\"&#x1F600;\"/></FileList></Root>",
    };
    int accepted = 0;
    for (const std::string& body : kBodies) {
        SCOPED_TRACE(body);
        accepted += ExpectSameReading(body) ? 1 : 0;
    }
    // Both kinds are well represented, so neither side passes by refusing
    // or accepting everything.
    EXPECT_GT(accepted, 15);
    // At least eleven bodies must be refused, so the agreement is tested on both outcomes.
    EXPECT_LT(accepted, static_cast<int>(std::size(kBodies)) - 10);
}

// Builds bodies from pieces that matter to the grammar, then mutates them
// byte by byte.
class CBodyGenerator {
public:
    // The seed fixes the whole sequence of bodies, so a failure repeats from run to run.
    explicit CBodyGenerator(unsigned seed) : m_random(seed) {}

    // Builds a body in the shape of a list: an optional declaration, a root tag, 0 to 3 pieces, a
    // list tag, 0 to 5 files or pieces, and closers. Then it applies 0 to 2 random edits.
    std::string Next() {
        std::string body;
        if (Chance(10)) {
            body += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        }
        // "<Root>" appears twice, so it is drawn two times in five.
        body += Pick({"<Root>", "<Root >", "<Root a='1'>", "<Other>", "<Root>"});
        for (int i = Below(4); i > 0; --i) {
            body += Piece();
        }
        body += Pick({"<FileList>", "<FileList >", "<FileList/>", "<Files>", "<FileList>"});
        for (int i = Below(6); i > 0; --i) {
            // One time in three a stray piece stands among the file elements.
            body += Chance(3) ? Piece() : FileElement();
        }
        body += Pick({"</FileList>", "</>", "</Root>", "", "</FileList >"});
        // The third choice appends a second root with a list of its own, so the readings must
        // agree on which root and list supply entries.
        body += Pick({"</Root>", "", "</Root><Root><FileList><File absolutepath='/2'/>"
                                     "</FileList></Root>"});
        for (int i = Below(3); i > 0; --i) {
            Mutate(body);
        }
        return body;
    }

private:
    // True with probability 1/oneIn, for example one in ten for Chance(10).
    bool Chance(int oneIn) { return Below(oneIn) == 0; }
    // Draws uniformly from 0 to n-1. n must be at least 1.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    // Choices are drawn uniformly, so listing a string twice doubles its weight.
    std::string Pick(std::initializer_list<const char*> options) {
        const int index = Below(static_cast<int>(options.size()));
        return *(options.begin() + index);
    }

    // Joins 0 to 4 fragments that mix valid and invalid references, valid and invalid UTF-8, and
    // raw apostrophes and '>' characters.
    std::string Value() {
        std::string value;
        for (int i = Below(5); i > 0; --i) {
            value += Pick({"a", "/b", " ", "&amp;", "&lt;", "&#65;", "&#x1F600;", "&#x;", "&",
                           "&bogus;", "&#1a;", "\xC3\xA9", "\xFF", ":nopm:", "\t", "x y",
                           "&#xD800;", "&#1114112;", "'", ">"});
        }
        return value;
    }

    std::string FileElement() {
        std::string element = Pick({"<File", "<File", "<file", "<Folder"});
        // "absolutepath" is listed twice, so it is drawn two times in seven. Names can repeat
        // within one element.
        const char* names[] = {"absolutepath", "relativepath", "lastmoddate", "filetype",
                               "lastreceivedbyte", "absolutepath", "other"};
        for (int i = Below(5); i > 0; --i) {
            const char* name = names[Below(7)];
            std::string value;
            if (std::string(name) == "filetype" || std::string(name) == "lastreceivedbyte") {
                // The numeric attributes get signs, padding, empty text, junk and the largest
                // 64-bit unsigned value.
                value = Pick({"1", "4", "-1", " 7 ", "x", "18446744073709551615", "+2", ""});
            } else if (std::string(name) == "lastmoddate") {
                value = Pick({"2024-01-31 12:34:56", "bad", "", "2024-02-30 00:00:00"});
            } else {
                value = Value();
            }
            // Single quotes are used one time in four, and only when the value has no apostrophe.
            // Otherwise a '"' is written as &quot;, so the value cannot end its own quotes.
            const bool single = Chance(4) && value.find('\'') == std::string::npos;
            element += std::string(" ") + name + "=" + (single ? "'" : "\"");
            for (const char c : value) {
                element += (!single && c == '"') ? std::string("&quot;") : std::string(1, c);
            }
            element += single ? "'" : "\"";
        }
        // The element is self-closing, empty, or holds text or a nested element.
        element += Pick({"/>", "/>", "></File>", ">text</File>", "><Inner/></File>", " />"});
        return element;
    }

    std::string Piece() {
        return Pick({"<!-- c -->", "<![CDATA[<File absolutepath='/x'/>]]>", "text", " ",
                     "<?pi x?>", "<!DOCTYPE d [<!x>]>", "&amp;", "&#65;", "<Empty/>",
                     "<Open>", "</Close>", "<!x>"});
    }

    // Makes one edit at a random position: erasing a byte, inserting a markup token, overwriting
    // with a random byte, inserting a NUL, or inserting a piece.
    void Mutate(std::string& body) {
        // Below(0) would have an empty range, so an empty body becomes "<" instead.
        if (body.empty()) {
            body = "<";
            return;
        }
        const size_t at = static_cast<size_t>(Below(static_cast<int>(body.size())));
        switch (Below(5)) {
            case 0:
                body.erase(at, 1);
                break;
            case 1:
                body.insert(at, Pick({"<", ">", "/", "\"", "'", "=", "&", "&#", ";", "!", "?",
                                      "-->", "]]>", " "}));
                break;
            case 4:
                // An embedded NUL keeps the rest of the string, which tests that neither reader
                // stops there.
                body.insert(at, 1, '\0');
                break;
            case 2:
                // Any byte from 0 to 255, which can break UTF-8 or add markup characters.
                body[at] = static_cast<char>(Below(256));
                break;
            default:
                body.insert(at, Piece());
                break;
        }
    }

    std::mt19937 m_random;
};

TEST(FileListBody, ReadsAsTheTreeReaderDoesOnGeneratedBodies) {
    CBodyGenerator generator(20240131u);
    int accepted = 0;
    int withEntries = 0;
    constexpr int kBodies = 20000;
    for (int i = 0; i < kBodies; ++i) {
        const std::string body = generator.Next();
        SCOPED_TRACE(std::to_string(i) + ": " + body);
        const bool ok = ExpectSameReading(body);
        accepted += ok ? 1 : 0;
        CMediaFileList files;
        // Reads the body a second time to count bodies that yield entries, so the agreement is not
        // only over empty lists.
        if (ok && ReadFileListBody(body, files) == FileListReadStatus::eOk && !files.empty()) {
            ++withEntries;
        }
        // SCOPED_TRACE has already recorded the index and the body of the first failure.
        if (HasFailure()) {
            break;  // one body is enough to see what differs
        }
    }
    // Out of 20000 bodies, more than 2000 must be accepted, more than 1000 must give entries, and
    // fewer than 18000 may be accepted.
    EXPECT_GT(accepted, kBodies / 10);
    EXPECT_GT(withEntries, kBodies / 20);
    EXPECT_LT(accepted, kBodies * 9 / 10);
}

// Four File elements carry three distinct keys, because /a appears twice. A limit of 3 passes,
// while 2 refuses and leaves the list empty.
TEST(FileListBody, BoundsTheNumberOfDistinctEntries) {
    const std::string body =
        "<Root><FileList><File absolutepath=\"/a\"/><File absolutepath=\"/a\"/>"
        "<File absolutepath=\"/b\"/><File absolutepath=\"/c\"/></FileList></Root>";
    struct Case {
        size_t maxEntries;
        FileListReadStatus status;
        size_t entries;
    };
    const Case kCases[] = {
        {3, FileListReadStatus::eOk, 3},
        {2, FileListReadStatus::eTooManyEntries, 0},  // a repeated key does not count
        {0, FileListReadStatus::eTooManyEntries, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.maxEntries);
        CMediaFileList files;
        // In every case this entry is gone afterwards: 3 entries on success, 0 on refusal. The
        // read replaces the list rather than adding to it.
        files.AddFileToList(L"/left over", CMediaFile());
        EXPECT_EQ(c.status, ReadFileListBody(body, files, c.maxEntries));
        EXPECT_EQ(c.entries, files.size());
    }
}

}  // namespace
