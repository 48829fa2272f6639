// Every message body the server receives, read from literal bodies: the
// defaults of missing and unreadable attributes, empty attributes, bad
// UTF-8, the device-name cut and the PIN sentinel, the transfer record read
// as the tree reading reads it, and bodies that are not usable leaving the
// caller's records alone.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protocol/CRequestParserServer.h"
#include "XmlTestSupport.h"
#include "foundation/TextHelpers.h"
#include "protocol/detail/XmlFields.h"

namespace {

using xmltest::Body;

// This is the packet size used when the attribute is missing, empty or not a valid unsigned
// number.
constexpr unsigned long long kAllBits = std::numeric_limits<unsigned long long>::max();

// Dates are compared as "YYYY-MM-DD hh:mm:ss" text, the form used throughout these tests.
std::string Date(const CSyncDate& date) {
    return date.ToStr(CSyncDate::GeneralMask, false);
}

// With no Device or AuthData the record gets unknownDevice, unknownMac, 300 by 500, type, os and
// priority 1, and the no-PIN sentinel. Empty text attributes stay empty. An empty, worded,
// trailing-letter or fractional number falls back to its default, while blanks around a number are
// accepted, so " 640 " reads as 640.
TEST(RequestParserAuthorise, DefaultsAndValues) {
    struct Case {
        const char* name;
        std::string body;
        std::wstring deviceName;
        std::string mac;
        int width, height, type, os, priority;
        std::string pin;
    };
    // 4294967296 is 2^32, beyond the int range, so the width keeps its default of 300.
    const Case kCases[] = {
        {"nothing at all", "<Root/>", L"unknownDevice", "unknownMac", 300, 500, 1, 1, 1,
         kNoPinSentinel},
        {"every value",
         "<Root><Device name=\"Anna's \xC3\xA9 phone\" mac=\"AA:BB\" displwidth=\"1170\" "
         "displheight=\"2532\" type=\"2\" os=\"3\" priority=\"0\"/><AuthData pin=\"0042\"/></Root>",
         L"Anna's \u00e9 phone", "AA:BB", 1170, 2532, 2, 3, 0, "0042"},
        {"empty texts stay empty",
         "<Root><Device name=\"\" mac=\"\"/><AuthData pin=\"\"/></Root>", L"", "", 300, 500, 1, 1,
         1, ""},
        {"empty, worded and trailing-letter numbers",
         "<Root><Device displwidth=\"\" displheight=\"abc\" type=\"2x\" os=\" \" "
         "priority=\"1.5\"/></Root>",
         L"unknownDevice", "unknownMac", 300, 500, 1, 1, 1, kNoPinSentinel},
        {"blanks around numbers", "<Root><Device displwidth=\" 640 \" displheight=\"\t960\"/></Root>",
         L"unknownDevice", "unknownMac", 640, 960, 1, 1, 1, kNoPinSentinel},
        {"out-of-range number", "<Root><Device displwidth=\"4294967296\"/></Root>",
         L"unknownDevice", "unknownMac", 300, 500, 1, 1, 1, kNoPinSentinel},
        {"name not UTF-8", "<Root><Device name=\"a\xFF\" mac=\"m\"/></Root>", L"", "m", 300, 500,
         1, 1, 1, kNoPinSentinel},
        {"attributes of other elements not used",
         "<Root><Other name=\"x\" pin=\"1234\"/><Device><AuthData pin=\"9\"/></Device></Root>",
         L"unknownDevice", "unknownMac", 300, 500, 1, 1, 1, kNoPinSentinel},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The device starts with the caller's values, so each case shows every field being
        // written, defaults included. allowBrowsing is set to false so that any write to it would
        // show.
        CSyncDevice device(L"caller", "caller-mac");
        device.allowBrowsing = false;
        AuthRequestInfo auth;
        // The constructor does the whole parse, and HasError reports afterwards whether the body
        // was refused.
        CRequestParserServer parser(Body(c.body), device, auth);
        ASSERT_FALSE(parser.HasError());
        // A name that is not valid UTF-8 gives an empty name, while mac is still read, as the
        // "name not UTF-8" case shows.
        EXPECT_EQ(c.deviceName, device.name);
        EXPECT_EQ(c.mac, device.mac);
        EXPECT_EQ(c.width, device.displayWidth);
        EXPECT_EQ(c.height, device.displayHeight);
        EXPECT_EQ(c.type, static_cast<int>(device.type));
        EXPECT_EQ(c.os, static_cast<int>(device.os));
        EXPECT_EQ(c.priority, static_cast<int>(device.priority));
        // The PIN is read only from AuthData directly under Root. One nested in Device, or a pin
        // on another element, leaves the sentinel.
        EXPECT_EQ(c.pin, auth.pin);
        EXPECT_FALSE(device.allowBrowsing);  // not carried: caller's value stays
    }
}

// The sentinel is 30 letters, digits or underscores, so it can never equal a four-character PIN.
TEST(RequestParserAuthorise, SentinelCannotBeAFourDigitPin) {
    const std::string sentinel = kNoPinSentinel;
    EXPECT_EQ(30u, sentinel.size());
    EXPECT_EQ(std::string::npos,
              sentinel.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789_"));
}

// Names are cut to 1023 characters counted as code points, not bytes. 1100 two-byte or four-byte
// characters also keep 1023, a name of 1024 loses one, and a name of 1023 stays whole.
TEST(RequestParserAuthorise, LongNamesCutToCodePoints) {
    struct Case {
        std::wstring unit;  // one character
        size_t count;
        size_t expected;
    };
    const Case kCases[] = {
        {L"a", 1100, 1023},
        {L"a", 1024, 1023},
        {L"a", 1023, 1023},
        {L"a", 10, 10},
        {L"\u00e9", 1100, 1023},       // two UTF-8 bytes each
        {L"\U0001F600", 1100, 1023},   // four UTF-8 bytes each
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.count) + " x U+" + std::to_string(c.unit[0]));
        // The name is built as wide text and sent as UTF-8, so the byte length changes with the
        // unit while the expected cut does not.
        std::wstring name;
        for (size_t i = 0; i < c.count; ++i) {
            name += c.unit;
        }
        CSyncDevice device(L"", "");
        AuthRequestInfo auth;
        CRequestParserServer parser(
            Body("<Root><Device name=\"" + utf16_to_utf8(name) + "\"/></Root>"), device, auth);
        ASSERT_FALSE(parser.HasError());
        EXPECT_EQ(name.substr(0, c.expected), device.name);
    }
}

// Entries are keyed by absolutepath, and a repeated key keeps the first entry. Folder elements and
// any FileList after the first are skipped, and a File without absolutepath is keyed
// unknownFilename.
TEST(RequestParserFileList, EntriesKeysAndDefaults) {
    const std::string body =
        "<Root><FileList>"
        "<File absolutepath=\"/b\" relativepath=\"DCIM/:nopm:100/IMG_2.JPG\" "
        "lastmoddate=\"2024-01-31 12:34:56\" filetype=\"4\" lastreceivedbyte=\"1000\"/>"
        "<Folder absolutepath=\"/f\"/>"
        "<File absolutepath=\"/a\"/>"
        "<File absolutepath=\"/b\" relativepath=\"second\"/>"
        "<File relativepath=\"x\" lastreceivedbyte=\"-1\" filetype=\"photo\"/>"
        "</FileList><FileList><File absolutepath=\"/other-list\"/></FileList></Root>";
    CMediaFileList files;
    CRequestParserServer parser(Body(body), files);
    ASSERT_FALSE(parser.HasError());
    // The three entries are /b, /a and the one keyed unknownFilename.
    ASSERT_EQ(3u, files.size());

    const CMediaFile& b = files.at(L"/b");  // the first of the two stays
    // rawPath keeps relativepath as sent. filePath drops the ":nopm:" segment, so
    // "DCIM/:nopm:100/IMG_2.JPG" becomes "DCIM/100/IMG_2.JPG".
    EXPECT_EQ(L"DCIM/:nopm:100/IMG_2.JPG", b.rawPath);
    EXPECT_EQ("DCIM/100/IMG_2.JPG", b.filePath.string());
    EXPECT_EQ("2024-01-31 12:34:56", Date(b.lastModDate));
    EXPECT_EQ(4, b.fileType);
    EXPECT_EQ(1000u, b.lastReceivedByte);

    const CMediaFile& a = files.at(L"/a");
    // A File with only absolutepath gets unknownFilename, the epoch date, type 1 and offset 0.
    EXPECT_EQ(L"unknownFilename", a.rawPath);
    EXPECT_EQ("1970-01-01 00:00:00", Date(a.lastModDate));
    EXPECT_EQ(1, a.fileType);
    EXPECT_EQ(0u, a.lastReceivedByte);

    const CMediaFile& unnamed = files.at(L"unknownFilename");
    EXPECT_EQ(L"x", unnamed.rawPath);
    // "photo" is not a number, so the type falls back to 1.
    EXPECT_EQ(1, unnamed.fileType);
    EXPECT_EQ(0u, unnamed.lastReceivedByte);  // "-1" must not become 2^64-1
}

TEST(RequestParserFileList, NoListGivesNoEntries) {
    // A File outside any FileList does not count, and an empty FileList is not an error.
    for (const char* body : {"<Root/>", "<Root><File absolutepath=\"/a\"/></Root>",
                             "<Root><FileList/></Root>"}) {
        SCOPED_TRACE(body);
        CMediaFileList files;
        CRequestParserServer parser(Body(body), files);
        EXPECT_FALSE(parser.HasError());
        EXPECT_TRUE(files.empty());
    }
}

// "-1" and 2^64 lie outside the unsigned 64-bit range, so packetsize falls back to kAllBits and
// lastreceivedbyte to 0 instead of wrapping. An empty hash or relativepath stays empty, while an
// empty filetype falls back to 1.
TEST(RequestParserTransfer, DefaultsAndValues) {
    struct Case {
        const char* name;
        std::string body;
        unsigned long long packetSize;
        std::string hash;
        std::wstring raw;
        std::string date;
        int type;
        unsigned long long offset;
    };
    const Case kCases[] = {
        {"nothing", "<Root/>", kAllBits, "invalid_hash", L"unknownFilename",
         "1970-01-01 00:00:00", 1, 0},
        {"every value",
         "<Root><TransferInfo packetsize=\"12345\" hash=\"0\"/><File relativepath=\"a/b.jpg\" "
         "lastmoddate=\"2030-05-06 07:08:09\" filetype=\"128\" lastreceivedbyte=\"99\"/></Root>",
         12345, "0", L"a/b.jpg", "2030-05-06 07:08:09", 128, 99},
        {"negative and too large sizes",
         "<Root><TransferInfo packetsize=\"-1\"/><File lastreceivedbyte=\"18446744073709551616\"/>"
         "</Root>",
         kAllBits, "invalid_hash", L"unknownFilename", "1970-01-01 00:00:00", 1, 0},
        {"empty attributes", "<Root><TransferInfo packetsize=\"\" hash=\"\"/><File relativepath=\"\" "
                             "filetype=\"\"/></Root>",
         kAllBits, "", L"", "1970-01-01 00:00:00", 1, 0},
        {"unparsable date keeps the caller's", "<Root><File lastmoddate=\"yesterday\"/></Root>",
         kAllBits, "invalid_hash", L"unknownFilename", "2001-02-03 04:05:06", 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CTransferMediaFileInfo transfer;
        (void)transfer.file.lastModDate.SetDate("2001-02-03 04:05:06");
        CRequestParserServer parser(Body(c.body), transfer);
        ASSERT_FALSE(parser.HasError());
        EXPECT_EQ(c.packetSize, transfer.info.packetSize);
        EXPECT_EQ(c.hash, transfer.info.hash);
        EXPECT_EQ(c.raw, transfer.file.rawPath);
        EXPECT_EQ(c.date, Date(transfer.file.lastModDate));
        EXPECT_EQ(c.type, transfer.file.fileType);
        EXPECT_EQ(c.offset, transfer.file.lastReceivedByte);
    }
}

// The transfer record of every uploaded file is read without a document
// tree; it must be the record the tree reading gives (Boost's reader, then
// the first TransferInfo and File of the first Root, with the attribute
// rules of every record), and a body must be refused exactly when the tree
// reader refuses it, with the same log line.
class CTreeTransferReading : public CXMLParser {
public:
    // This reference reader parses the whole body into the inherited tree, then fills each field
    // with the same defaults as the table in DefaultsAndValues.
    CTreeTransferReading(const std::vector<char>& body, CTransferMediaFileInfo& transfer) {
        ParseXML(body);
        // A refused body returns before any field is written, leaving the caller's preset values.
        if (HasError()) {
            return;
        }
        const auto* info = FindRecord("TransferInfo");
        transfer.info.packetSize = xmlfields::ReadU64(info, "packetsize", kAllBits);
        transfer.info.hash = xmlfields::ReadText(info, "hash", "invalid_hash");
        const auto* file = FindRecord("File");
        transfer.file.SetFilePath(xmlfields::ReadWide(file, "relativepath", L"unknownFilename"));
        (void)transfer.file.lastModDate.SetDate(
            xmlfields::ReadText(file, "lastmoddate", "1970-01-01 00:00:00"));
        transfer.file.fileType = xmlfields::ReadInt(file, "filetype", 1);
        transfer.file.lastReceivedByte = xmlfields::ReadU64(file, "lastreceivedbyte", 0);
    }
};

// Every field goes into one string, so a single comparison covers them all and a failure shows
// both records side by side. rawPath is printed as code-unit numbers, so invalid or invisible
// characters differ visibly.
std::string Describe(const CTransferMediaFileInfo& t) {
    std::string raw;
    for (const wchar_t c : t.file.rawPath) {
        raw += std::to_string(static_cast<unsigned long>(c)) + ",";
    }
    return "size=" + std::to_string(t.info.packetSize) + " hash=" + t.info.hash + " raw=" + raw +
           " path=" + t.file.filePath.string() + " date=" + Date(t.file.lastModDate) +
           " type=" + std::to_string(t.file.fileType) +
           " offset=" + std::to_string(t.file.lastReceivedByte);
}

// Each body probes one way the two readers could disagree. These include swapped order, repeated
// elements and attributes, records outside Root or nested, several or misnamed roots, and comments
// and CDATA holding a record. Others are entities, single quotes, bad UTF-8, bad numbers and
// dates, trailing or missing text, non-XML, empty input, 40-level nesting and 5000 extra nodes.
TEST(RequestParserTransfer, ReadsAsTheTreeReaderDoes) {
    const std::string info = "<TransferInfo packetsize=\"5\" hash=\"ab\"/>";
    const std::string file =
        "<File relativepath=\"d/a.jpg\" lastmoddate=\"2024-01-31 12:34:56\" filetype=\"4\" "
        "lastreceivedbyte=\"3\"/>";
    std::string deep = "<Root>";
    // This builds 40 unclosed TransferInfo levels under Root.
    for (int i = 0; i < 40; ++i) {
        deep += "<TransferInfo>";
    }
    // Shallow but bloated: more nodes than the tree reader takes.
    std::string crowded = "<Root>" + info + file;
    // These are 5000 empty siblings after the valid records.
    for (int i = 0; i < 5000; ++i) {
        crowded += "<x/>";
    }
    crowded += "</Root>";
    const std::string kBodies[] = {
        "<Root>" + info + file + "</Root>",
        xmltest::kDeclaration + "<Root>" + file + info + "</Root>",
        "<Root><TransferInfo packetsize=\"1\"/><TransferInfo packetsize=\"2\" hash=\"second\"/>"
        "<File filetype=\"2\"/><File filetype=\"64\" relativepath=\"second\"/></Root>",
        "<Root><TransferInfo packetsize=\"1\" packetsize=\"2\" hash=\"a\" hash=\"b\"/></Root>",
        "<Root><Other>" + info + file + "</Other></Root>",
        "<Root><TransferInfo><File relativepath=\"nested\"/></TransferInfo></Root>",
        "<Other>" + info + "</Other><Root>" + file + "</Root><Root>" + info + "</Root>",
        "<Root/><Root>" + info + file + "</Root>",
        "<root>" + info + "</root>",
        "<Root><!-- " + info + " -->" + file + "<![CDATA[" + info + "]]></Root>",
        "<Root><File relativepath=\"&lt;a&gt; &amp; &#x42;&#67;.jpg\" hash=\"not here\"/></Root>",
        "<Root><TransferInfo hash='single \"quoted\"' packetsize=' 7 '/></Root>",
        "<Root><File relativepath=\"a\xFF.jpg\" filetype=\"x\" lastreceivedbyte=\"-1\"/></Root>",
        "<Root><File lastmoddate=\"2024-13-01 00:00:00\"/></Root>",
        "<Root>" + info + file + "</Root>trailing",
        "<Root>" + info + file,
        "<Root><File relativepath=\"a/></Root>",
        "not xml",
        "",
        deep,
        crowded,
    };
    for (const std::string& text : kBodies) {
        SCOPED_TRACE(text.substr(0, 120));
        CTransferMediaFileInfo byTree;
        CTransferMediaFileInfo read;
        // Both records start with the same caller values, so a field that one reader writes and
        // the other leaves shows up in Describe.
        for (CTransferMediaFileInfo* t : {&byTree, &read}) {
            t->info.hash = "caller's";
            (void)t->file.lastModDate.SetDate("2001-02-03 04:05:06");
        }
        // Each reader gets its own log tail, so the log lines are compared along with the error
        // flag and the record.
        xmltest::CLogTail treeLog;
        CTreeTransferReading tree(Body(text), byTree);
        const std::vector<std::string> treeLines = treeLog.Lines();
        xmltest::CLogTail readLog;
        CRequestParserServer parser(Body(text), read);
        EXPECT_EQ(tree.HasError(), parser.HasError());
        EXPECT_EQ(Describe(byTree), Describe(read));
        EXPECT_EQ(treeLines, readLog.Lines());
    }
}

// Each block parses twice into the same record. The second body lacks attributes, which shows they
// are reset to defaults instead of kept from the first parse.
TEST(RequestParserSmallRecords, DefaultsAndValues) {
    {
        CRequestMediaFileList r;
        r.mac = "x";
        r.fileTypes = 5;
        // With no FileListInfo, mac becomes empty and file types become -1.
        CRequestParserServer p(Body("<Root/>"), r);
        EXPECT_EQ("", r.mac);
        EXPECT_EQ(-1, r.fileTypes);
        CRequestParserServer q(Body("<Root><FileListInfo mac=\"M\" filetypes=\"7\"/></Root>"), r);
        EXPECT_EQ("M", r.mac);
        EXPECT_EQ(7, r.fileTypes);
    }
    {
        CMediaFileExt file;
        int scale = 0;
        CRequestParserServer p(Body("<Root><FileExt relativepath=\"P/x.png\"/></Root>"), file, scale);
        EXPECT_EQ(2, scale);  // the stored file itself
        EXPECT_EQ("", file.ownerMac);
        EXPECT_EQ(L"P/x.png", file.file.rawPath);
        EXPECT_EQ(1, file.file.fileType);
        EXPECT_EQ("1970-01-01 00:00:00", Date(file.file.lastModDate));
        // The second body has no relativepath, which leaves an empty rawPath here rather than
        // unknownFilename. Its FileScaleType type of 0 sets scale to 0.
        CRequestParserServer q(Body("<Root><FileExt ownermac=\"O\" filetype=\"2\" "
                                    "lastmoddate=\"2024-01-31 12:34:56\" lastreceivedbyte=\"8\"/>"
                                    "<FileScaleType type=\"0\"/></Root>"),
                               file, scale);
        EXPECT_EQ(0, scale);
        EXPECT_EQ("O", file.ownerMac);
        EXPECT_EQ(L"", file.file.rawPath);
        EXPECT_EQ(2, file.file.fileType);
        EXPECT_EQ("2024-01-31 12:34:56", Date(file.file.lastModDate));
        EXPECT_EQ(8u, file.file.lastReceivedByte);
    }
    {
        CBalancedFileInfo info;
        info.ownerMac = "handler";
        // relp and lrb fill relPath and startOffset. ownerMac is not taken from the body, so the
        // handler's value stays.
        CRequestParserServer p(Body("<Root><BalancedFile relp=\"s/t.txt\" lrb=\"77\"/></Root>"),
                               info);
        EXPECT_EQ(L"s/t.txt", info.relPath);
        EXPECT_EQ(77u, info.startOffset);
        EXPECT_EQ("handler", info.ownerMac);
        // "-5" is negative, so startOffset falls back to 0, and the missing relp gives an empty
        // path.
        CRequestParserServer q(Body("<Root><BalancedFile lrb=\"-5\"/></Root>"), info);
        EXPECT_EQ(L"", info.relPath);
        EXPECT_EQ(0u, info.startOffset);
    }
    {
        CPendingIntentResponse response;
        StandardResponse code(9);
        // The code comes from StandardResponse in the same body as lrb. With neither present, both
        // fall to 0.
        CRequestParserServer p(Body("<Root><StandardResponse code=\"1005\"/>"
                                    "<PendingIntentResp lrb=\"4096\"/></Root>"),
                               response, code);
        EXPECT_EQ(4096u, response.lastReceivedByte);
        EXPECT_EQ(1005, code.code);
        CRequestParserServer q(Body("<Root/>"), response, code);
        EXPECT_EQ(0u, response.lastReceivedByte);
        EXPECT_EQ(0, code.code);
    }
    {
        CRequestSaves save{"n", "v"};
        // Entity references are decoded, so "a &amp; b" reads as "a & b".
        CRequestParserServer p(Body("<Root><Save name=\"k\" value=\"a &amp; b\"/></Root>"), save);
        EXPECT_EQ("k", save.name);
        EXPECT_EQ("a & b", save.value);
        // A missing name clears the earlier "k" to empty.
        CRequestParserServer q(Body("<Root><Save value=\"\"/></Root>"), save);
        EXPECT_EQ("", save.name);
        EXPECT_EQ("", save.value);
    }
}

// A missing SyncDate gives the epoch. A date without a time, or an empty one, fails to parse and
// keeps the caller's date.
TEST(RequestParserSyncDate, MissingUnparsableAndGood) {
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case kCases[] = {
        {"<Root/>", "1970-01-01 00:00:00"},
        {"<Root><SyncDate date=\"2024-01-31 12:34:56\"/></Root>", "2024-01-31 12:34:56"},
        {"<Root><SyncDate date=\"2024-01-31\"/></Root>", "2001-02-03 04:05:06"},
        {"<Root><SyncDate date=\"\"/></Root>", "2001-02-03 04:05:06"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.body);
        CSyncDate date("2001-02-03 04:05:06");
        CRequestParserServer parser(Body(c.body), date);
        ASSERT_FALSE(parser.HasError());
        EXPECT_EQ(c.expected, Date(date));
    }
}

// The bodies are not XML, an unterminated tag, a mismatched close tag and 40 unclosed Device
// levels. For every record kind, the parser reports an error and leaves the caller's values as
// they were.
TEST(RequestParserErrors, UnusableBodiesTouchNoOutput) {
    std::string deep = "<Root>";
    for (int i = 0; i < 40; ++i) {
        deep += "<Device>";
    }
    const std::string kBodies[] = {
        "not xml", "<Root><Device name=\"x\"", "<Root><Device></Root>", deep};
    for (const std::string& body : kBodies) {
        SCOPED_TRACE(body.substr(0, 40));
        CSyncDevice device(L"caller", "caller-mac");
        AuthRequestInfo auth{"pin-kept"};
        CRequestParserServer a(Body(body), device, auth);
        EXPECT_TRUE(a.HasError());
        EXPECT_EQ(L"caller", device.name);
        EXPECT_EQ("caller-mac", device.mac);
        EXPECT_EQ("pin-kept", auth.pin);

        CMediaFileList files;
        // The one existing entry must still be there after the refused parse.
        files.AddFileToList(L"/kept", CMediaFile());
        CRequestParserServer b(Body(body), files);
        EXPECT_TRUE(b.HasError());
        EXPECT_EQ(1u, files.size());

        CTransferMediaFileInfo transfer;
        transfer.info.hash = "kept";
        CRequestParserServer c(Body(body), transfer);
        EXPECT_TRUE(c.HasError());
        EXPECT_EQ("kept", transfer.info.hash);

        CMediaFileExt file;
        // scale starts at 7, so any write to it on a refused body would show.
        int scale = 7;
        CRequestParserServer d(Body(body), file, scale);
        EXPECT_TRUE(d.HasError());
        EXPECT_EQ(7, scale);
    }
}

}  // namespace
