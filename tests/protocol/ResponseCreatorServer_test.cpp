// Every reply payload of the server, compared byte for byte with the XML a
// device expects, plus the base reader of the device list that these
// replies feed.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "protocol/CResponseCreatorServer.h"
#include "protocol/CXMLParser.h"
#include "XmlTestSupport.h"
#include "foundation/TextHelpers.h"

namespace {

using xmltest::Body;
using xmltest::kDeclaration;
using xmltest::Text;

// Builds one reply with its own creator, so no tree state carries over from another case, then
// writes the tree out and returns the bytes as text. The declaration is part of these bytes, which
// is why each expectation below is prefixed with kDeclaration.
template <typename T>
std::string Payload(const T& payload) {
    CResponseCreatorServer creator("test");
    creator.CreateNodeData(payload);
    std::vector<char> out;
    creator.PTreeToVector(out);
    return Text(out);
}

// A framed message with its filler word zeroed: only framed bytes that do
// not depend on it are compared.
std::string WithoutFiller(std::string framed) {
    // Only bytes 4 to 7 are zeroed, so every other byte of the frame still takes part in the
    // comparison. A buffer shorter than eight bytes is returned unchanged.
    if (framed.size() >= 8) {
        std::fill(framed.begin() + 4, framed.begin() + 8, '\0');
    }
    return framed;
}

// Every browse entry gets the same type, owner, size and hash (filetype 1, MAC1, 2048, ab12 in the
// expected XML). The browse case therefore differs only in path, date and the new flag, and checks
// nothing but ordering.
CMediaFileExt BrowseEntry(const char* path, const char* date, bool isNew) {
    return CMediaFileExt(boost::filesystem::path(path), date, 1, "MAC1", 0, 2048, "ab12", isNew);
}

TEST(ResponseCreatorPayloads, ExactBytes) {
    CMediaFileList checked;
    // Added in reverse order: the reply lists entries by this first argument, so "/var/a & ..."
    // comes out ahead of "/var/b.jpg". The same value becomes absolutepath, where the ampersand
    // and quotes must come out escaped. The date is not written at all.
    checked.AddFileToList(L"/var/b.jpg",
                          CMediaFile(std::wstring(L"DCIM/:nopm:b.jpg"), "2024-01-31 12:34:56", 1, 5));
    checked.AddFileToList(L"/var/a & \"q\".jpg",
                          CMediaFile(std::wstring(L"a.jpg"), "2024-01-31 12:34:56", 4, 0));

    // Unlike the checked list, the balanced list keeps insertion order, so z/last.txt stays first.
    // The second entry has an empty hash, zero size and no full path, and it must still be written
    // with hash="" rather than dropped.
    CBalancedFileList balanced;
    balanced.AddFileToList(CBalancedFile(boost::filesystem::path("z/last.txt"),
                                         "2024-01-31 12:34:56", 128, 7, 300, "ff00",
                                         boost::filesystem::path("/full")));
    balanced.AddFileToList(CBalancedFile(boost::filesystem::path("a/first.txt"),
                                         "2030-12-31 23:59:59", 128, 0, 0, "", {}));

    // The second device has every field empty or zero, and it must still appear with empty
    // attributes. The accented name must come out as its two UTF-8 bytes.
    const std::vector<CDeviceShortInfo> devices = {{L"Anna \u00e9", "AA", 2, 3},
                                                   {L"", "", 0, 0}};

    CMediaFileListExt browse;
    // The first argument is seconds after the epoch, matching the date text: 36000 is 10 hours,
    // 39600 is 11 and 43200 is 12. The reply runs from 43200 down to 36000. The two entries
    // sharing 39600 come out last-added first, so eleven-2 precedes eleven-1.
    browse.AddFileToList(36000, BrowseEntry("ten.jpg", "1970-01-01 10:00:00", false));
    browse.AddFileToList(43200, BrowseEntry("twelve.jpg", "1970-01-01 12:00:00", true));
    browse.AddFileToList(39600, BrowseEntry("eleven-1.jpg", "1970-01-01 11:00:00", false));
    browse.AddFileToList(39600, BrowseEntry("eleven-2.jpg", "1970-01-01 11:00:00", true));

    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    // Points these cases pin down: a code point above U+FFFF must become its four UTF-8 bytes, not
    // a surrogate pair. AuthorizationResponse writes no attributes even though it holds 42. The
    // transfer header prints the largest unsigned 64-bit value in full. CDataServiceOptions writes
    // enable but not its port.
    const Case kCases[] = {
        {"discovery reply with a four-byte character",
         Payload(DiscoveryResponse{"{ID}", L"Mac \U0001F600"}),
         "<Root><DiscoveryResponse serverid=\"{ID}\" servername=\"Mac \xF0\x9F\x98\x80\"/></Root>"},
        {"authorisation reply is empty", Payload(AuthorizationResponse{42}),
         "<Root><AuthorizationResponse/></Root>"},
        {"checked list in key order, no date", Payload(checked),
         "<Root><FileList>"
         "<File relativepath=\"a.jpg\" absolutepath=\"/var/a &amp; &quot;q&quot;.jpg\" "
         "filetype=\"4\" lastreceivedbyte=\"0\"/>"
         "<File relativepath=\"DCIM/:nopm:b.jpg\" absolutepath=\"/var/b.jpg\" filetype=\"1\" "
         "lastreceivedbyte=\"5\"/>"
         "</FileList></Root>"},
        {"empty checked list", Payload(CMediaFileList()), "<Root><FileList/></Root>"},
        {"balanced list in list order with dates", Payload(balanced),
         "<Root><BalancedFileList>"
         "<File relp=\"z/last.txt\" hash=\"ff00\" size=\"300\" lmd=\"2024-01-31 12:34:56\" "
         "lrb=\"7\"/>"
         "<File relp=\"a/first.txt\" hash=\"\" size=\"0\" lmd=\"2030-12-31 23:59:59\" lrb=\"0\"/>"
         "</BalancedFileList></Root>"},
        {"empty balanced list", Payload(CBalancedFileList()), "<Root><BalancedFileList/></Root>"},
        {"device list", Payload(devices),
         "<Root><DeviceList><Device name=\"Anna \xC3\xA9\" mac=\"AA\" type=\"2\" os=\"3\"/>"
         "<Device name=\"\" mac=\"\" type=\"0\" os=\"0\"/></DeviceList></Root>"},
        {"empty device list", Payload(std::vector<CDeviceShortInfo>()), "<Root><DeviceList/></Root>"},
        {"browse list newest first, last added first within a second", Payload(browse),
         "<Root><FileListExt>"
         "<FileExt relativepath=\"twelve.jpg\" lastmoddate=\"1970-01-01 12:00:00\" filetype=\"1\" "
         "ownermac=\"MAC1\" filesize=\"2048\" hash=\"ab12\" new=\"true\"/>"
         "<FileExt relativepath=\"eleven-2.jpg\" lastmoddate=\"1970-01-01 11:00:00\" filetype=\"1\" "
         "ownermac=\"MAC1\" filesize=\"2048\" hash=\"ab12\" new=\"true\"/>"
         "<FileExt relativepath=\"eleven-1.jpg\" lastmoddate=\"1970-01-01 11:00:00\" filetype=\"1\" "
         "ownermac=\"MAC1\" filesize=\"2048\" hash=\"ab12\" new=\"false\"/>"
         "<FileExt relativepath=\"ten.jpg\" lastmoddate=\"1970-01-01 10:00:00\" filetype=\"1\" "
         "ownermac=\"MAC1\" filesize=\"2048\" hash=\"ab12\" new=\"false\"/>"
         "</FileListExt></Root>"},
        {"transfer header",
         Payload(CTransferInfo(std::numeric_limits<unsigned long long>::max(), "0123abcd")),
         "<Root><TransferInfo packetsize=\"18446744073709551615\" hash=\"0123abcd\"/></Root>"},
        {"pushed file header", Payload(CTransferInfoExt(10, "h", L"Sync/\u00fc.txt")),
         "<Root><TransferInfoExt packetsize=\"10\" hash=\"h\" name=\"Sync/\xC3\xBC.txt\"/></Root>"},
        {"saves", Payload(CRequestSaves{"key", "<v>"}),
         "<Root><Save name=\"key\" value=\"&lt;v&gt;\"/></Root>"},
        {"new files count", Payload(CNewFilesInfo{12}),
         "<Root><NewFilesInfo quantity=\"12\"/></Root>"},
        {"end of transfer", Payload(EndFileReceiveResponse{L"DCIM/:nopm:IMG.JPG"}),
         "<Root><EndFileReceive path=\"DCIM/:nopm:IMG.JPG\"/></Root>"},
        {"base records still reachable", Payload(CDataServiceOptions{1, 8085}),
         "<Root><Options enable=\"1\"/></Root>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE tags any mismatch with the case name, so one failing case does not hide the
        // others.
        EXPECT_EQ(kDeclaration + c.expected, c.actual);
    }
}

TEST(ResponseCreatorPayloads, InvalidCodePointThrows) {
    CResponseCreatorServer creator("test");
    // A value past the last Unicode code point, and in the next call a lone surrogate, cannot be
    // turned into UTF-8. CreateNodeData must throw rather than write something for them.
    EXPECT_THROW(creator.CreateNodeData(DiscoveryResponse{"id", std::wstring(1, wchar_t(0x110000))}),
                 std::exception);
    EXPECT_THROW(creator.CreateNodeData(EndFileReceiveResponse{std::wstring(1, wchar_t(0xDFFF))}),
                 std::exception);
}

// The list replies are written without a tree; they must be the very bytes
// the tree writing gives, escaping and all, whatever the entries hold.
TEST(ResponseCreatorListReplies, WrittenStraightAsTheTreeWritesThem) {
    // A fixed seed keeps the 200 rounds the same on every run. The pieces cover the five
    // XML-escaped characters, non-ASCII text, a tab, runs of spaces and the :nopm: marker.
    std::mt19937 random(7u);
    const std::wstring kPieces[] = {L"a", L"/", L" ", L"&", L"<", L">", L"\"", L"'", L"\u00e9",
                                    L"\U0001F600", L":nopm:", L"\t", L"x y", L"   "};
    // Joins 0 to 4 random pieces, so an empty string is one of the possible results.
    auto text = [&]() {
        std::wstring value;
        const int pieces = std::uniform_int_distribution<int>(0, 4)(random);
        for (int i = 0; i < pieces; ++i) {
            value += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(random)];
        }
        return value;
    };
    CResponseCreatorServer creator("test");
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        CMediaFileList checked;
        CBalancedFileList balanced;
        // Rounds 0, 10, 20 and so on have no entries, which checks that the empty list gives the
        // same bytes on both paths. Other rounds have 1 to 8 entries.
        const int entries = round % 10 == 0 ? 0 : std::uniform_int_distribution<int>(1, 8)(random);
        for (int i = 0; i < entries; ++i) {
            const std::wstring raw = text();
            // The index suffix keeps keys distinct within a round even when text() repeats itself.
            checked.AddFileToList(text() + std::to_wstring(i),
                                  CMediaFile(raw, "2024-01-31 12:34:56", i, 1000ULL * i));
            // The same raw text, as UTF-8, is reused for the balanced path. Odd i get a real date
            // and even i get "bad date". Hashes needing escaping alternate with empty ones, so
            // both writers meet the awkward inputs.
            balanced.AddFileToList(CBalancedFile(boost::filesystem::path(utf16_to_utf8(raw)),
                                                 i % 2 ? "2030-12-31 23:59:59" : "bad date", 128,
                                                 i, 77ULL * i, i % 3 ? "ab&\"" : "",
                                                 boost::filesystem::path("/full")));
        }
        // Every third round carries status 1003 instead of 0, so the status word is compared as
        // well.
        const StandardResponse code(round % 3 == 0 ? 1003 : 0);
        // Naming the template argument forces the generic template. The plain call lets overload
        // resolution prefer a non-template overload with the same signature, which is the direct
        // writer. The two framed results must match everywhere except the filler.
        EXPECT_EQ(WithoutFiller(Text(
                      creator.PrepareResponseBuffer<CMediaFileList>(checked, code, 9, 3000))),
                  WithoutFiller(Text(creator.PrepareResponseBuffer(checked, code, 9, 3000))));
        EXPECT_EQ(WithoutFiller(Text(
                      creator.PrepareResponseBuffer<CBalancedFileList>(balanced, code, 9, 3000))),
                  WithoutFiller(Text(creator.PrepareResponseBuffer(balanced, code, 9, 3000))));
    }

    // A path UTF-8 cannot carry gives nothing to send, as with the tree.
    CMediaFileList bad;
    // 0xD800 alone is an unpaired surrogate with no UTF-8 form. Both paths must then return an
    // empty buffer instead of a partial reply.
    bad.AddFileToList(L"/a", CMediaFile(std::wstring(1, static_cast<wchar_t>(0xD800)), "", 1, 0));
    EXPECT_TRUE(creator.PrepareResponseBuffer<CMediaFileList>(bad, StandardResponse(0), 1, 3000)
                    .empty());
    EXPECT_TRUE(creator.PrepareResponseBuffer(bad, StandardResponse(0), 1, 3000).empty());
}

// The browse reply is sent as it is written; a device must get the very
// bytes the tree writing gave for the same list, and the reply must never
// be held whole.
TEST(ResponseCreatorListReplies, BrowseReplySentInPiecesAsTheTreeWritesIt) {
    std::mt19937 random(11u);
    const char* const kPieces[] = {"a", "/", " ", "&", "<", ">", "\"", "'", "\xc3\xa9",
                                   "\xf0\x9f\x98\x80", "x y", "   ", "DCIM/100APPLE/IMG_0001.JPG"};
    // The hashes include the usual 64 hex characters in both cases, one character short, empty,
    // characters needing escaping, and bytes that are not plain text.
    const std::string kHashes[] = {
        std::string(64, 'a'), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        std::string(64, 'A'), std::string(63, 'a'), "", "ab&\"", "\t\xff\xef\xbf\xbe",
    };
    // The times include a value before the epoch and repeated values, so equal times meet within
    // one listing and their relative order is compared too.
    const std::time_t kTimes[] = {0, -1, 1, 36000, 36000, 1700000000, 1700000000, 253402300799};
    // Returns a uniform index in 0..count-1. count must not be zero.
    auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    CResponseCreatorServer creator("test");
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        CBrowseListing listing;
        // The last rounds are long, so that the reply spans many pieces.
        const int entries = round % 10 == 0 ? 0
                            : round >= 118 ? 20000
                                           : std::uniform_int_distribution<int>(1, 12)(random);
        for (int i = 0; i < entries; ++i) {
            std::string path;
            for (size_t p = 1 + pick(4); p > 0; --p) {
                path += kPieces[pick(std::size(kPieces))];
            }
            // The owner alternates with one that needs escaping, and the path ends in the index so
            // it stays distinct. The flags, the power-of-two value from 1 << pick(3) and the size
            // are drawn at random for each entry.
            listing.Add(i % 3 == 0 ? "MAC1" : "mac&2", path + std::to_string(i),
                        kTimes[pick(std::size(kTimes))], pick(9) != 0, 1 << pick(3),
                        1000ULL * pick(5000), kHashes[pick(std::size(kHashes))], pick(2) == 0);
        }
        const StandardResponse code(round % 3 == 0 ? 1003 : 0);
        CMediaFileListExt records;
        // Copies the listing into the record list the tree path takes, so both writers are fed
        // exactly the same entries.
        listing.AppendTo(records);
        const std::vector<char> byTree =
            creator.PrepareResponseBuffer<CMediaFileListExt>(records, code, 9, 3000);
        ASSERT_FALSE(byTree.empty());

        std::string sent;
        std::vector<size_t> pieces;
        size_t messageBytes = 0;
        // The callback accepts every piece, appends it to sent and records its length.
        // messageBytes is filled with the reply's size so it can be checked against what arrived.
        EXPECT_EQ(CResponseCreatorServer::EPieceReply::kSent,
                  creator.SendResponse(
                      listing, code, 9, 3000,
                      [&](const char* data, size_t length) {
                          sent.append(data, length);
                          pieces.push_back(length);
                          return true;
                      },
                      messageBytes));
        EXPECT_EQ(WithoutFiller(Text(byTree)), WithoutFiller(sent));
        EXPECT_EQ(sent.size(), messageBytes);
        // No piece may reach kReplyPieceBytes + 4096. This bound is how the test checks that the
        // reply is streamed instead of being built whole.
        for (const size_t piece : pieces) {
            EXPECT_LT(piece, CResponseCreatorServer::kReplyPieceBytes + 4096);
        }
        if (entries == 20000) {
            // 20000 entries must need more than three pieces, so the piece splitting is actually
            // exercised.
            EXPECT_GT(pieces.size(), 3u);
        }
    }
}

TEST(ResponseCreatorListReplies, BrowseReplyStopsAtTheFirstPieceThatFails) {
    CBrowseListing listing;
    for (int i = 0; i < 30000; ++i) {
        listing.Add("MAC1", "DCIM/IMG_" + std::to_string(i) + ".JPG", 1700000000 + i, true, 1, 10,
                    std::string(64, 'b'), false);
    }
    CResponseCreatorServer creator("test");
    int calls = 0;
    size_t messageBytes = 0;
    // The first call returns true (1 < 2) and the second returns false (2 < 2). SendResponse must
    // report kSendFailed right away.
    EXPECT_EQ(CResponseCreatorServer::EPieceReply::kSendFailed,
              creator.SendResponse(
                  listing, StandardResponse(0), 1, 3000,
                  [&](const char*, size_t) { return ++calls < 2; }, messageBytes));
    // Exactly two calls: no piece is offered after the one that failed.
    EXPECT_EQ(2, calls);
    // After only two sends, messageBytes must still be above five pieces' worth, so it reflects
    // the reply as a whole.
    EXPECT_GT(messageBytes, 5 * CResponseCreatorServer::kReplyPieceBytes);
}

TEST(XMLParserDeviceList, ReadsWhatTheServerWrites) {
    // The name carries a non-ASCII letter and an apostrophe, both of which have to survive writing
    // and reading back.
    const std::vector<CDeviceShortInfo> written = {{L"\u00c5sa's", "M1", 2, 5}, {L"b", "M2", 1, 1}};
    CResponseCreatorServer creator("test");
    creator.CreateNodeData(written);
    std::vector<char> out;
    creator.PTreeToVector(out);

    // The vector already holds one entry. The parser appends, so the written devices land at
    // read[1] and read[2].
    std::vector<CDeviceShortInfo> read = {{L"kept", "K", 9, 9}};
    CXMLParser parser(Body(Text(out)), read);
    ASSERT_FALSE(parser.HasError());
    ASSERT_EQ(3u, read.size());  // appended
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(written[i].name, read[i + 1].name);
        EXPECT_EQ(written[i].mac, read[i + 1].mac);
        EXPECT_EQ(written[i].type, read[i + 1].type);
        EXPECT_EQ(written[i].os, read[i + 1].os);
    }
}

TEST(XMLParserDeviceList, DefaultsAndMissingList) {
    std::vector<CDeviceShortInfo> read;
    // With no DeviceList element the vector is left untouched.
    CXMLParser a(Body("<Root/>"), read);
    EXPECT_TRUE(read.empty());
    // The same, still empty vector is reused. A bare Device gets an empty name and MAC with zero
    // numbers, the Other element is skipped, and a non-numeric type reads as 0 while os is still
    // read.
    CXMLParser b(Body("<Root><DeviceList><Device/><Other/><Device type=\"x\" os=\"4\"/>"
                      "</DeviceList></Root>"),
                 read);
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ(L"", read[0].name);
    EXPECT_EQ("", read[0].mac);
    EXPECT_EQ(0, read[0].type);
    EXPECT_EQ(0, read[0].os);
    EXPECT_EQ(0, read[1].type);
    EXPECT_EQ(4, read[1].os);
}

TEST(XMLParserOptions, EnableReadsAsBoolean) {
    struct Case {
        const char* body;
        int enable;
    };
    // Only "true" and "1" give 1. Anything else, a missing attribute or a missing Options element
    // all give 0.
    const Case kCases[] = {
        {"<Root><Options enable=\"true\"/></Root>", 1},
        {"<Root><Options enable=\"1\"/></Root>", 1},
        {"<Root><Options enable=\"false\"/></Root>", 0},
        {"<Root><Options enable=\"0\"/></Root>", 0},
        {"<Root><Options enable=\"yes\"/></Root>", 0},
        {"<Root><Options enable=\"2\"/></Root>", 0},
        {"<Root><Options/></Root>", 0},
        {"<Root/>", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.body);
        // The record starts at enable 5 and port 8085. Getting 0 for both shows the parser resets
        // the whole record even when Options is absent.
        CDataServiceOptions options{5, 8085};
        CXMLParser parser(Body(c.body), options);
        ASSERT_FALSE(parser.HasError());
        EXPECT_EQ(c.enable, options.enable);
        EXPECT_EQ(0u, options.port);  // not carried
    }
}

}  // namespace
