// Framed messages as they go on the wire: the four big-endian header words
// with the request id echoed, the body after them, the log lines, and the
// empty result of a body that cannot be built.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/CResponseCreatorServer.h"
#include "protocol/CXMLCreator.h"
#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"
#include "XmlTestSupport.h"

namespace {

using xmltest::kDeclaration;

// Word `index` of the header, read byte by byte as big-endian.
int32_t Word(const std::vector<char>& message, int index) {
    // Each byte is shifted in below the earlier ones, so bytes 01 02 03 04 read as 0x01020304. The
    // unsigned char cast keeps bytes of 0x80 and above from sign-extending into the higher bits,
    // and at() throws on a message that is too short.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(message.at(index * 4 + i));
    }
    // Casting back to signed lets negative ids compare, so bytes FF FF FF FE give -2.
    return static_cast<int32_t>(value);
}

std::string BodyOf(const std::vector<char>& message) {
    // The body is everything after the fixed header, including the XML declaration.
    return std::string(message.begin() + kFrameHeaderSize, message.end());
}

// One built message, together with the command, request id and declaration-less body its frame
// must carry.
struct FrameCase {
    const char* name;
    std::vector<char> message;
    int command;
    int requestId;
    std::string body;  // after the declaration line
};

// Word 0 must equal the body length, word 2 the command and word 3 the request id. Word 1 is not
// checked here.
void CheckFrames(const std::vector<FrameCase>& cases) {
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This guards Word and BodyOf against a message shorter than a header, such as the empty
        // result of a failed build. An ASSERT inside a helper returns from CheckFrames, so the
        // remaining cases are then skipped.
        ASSERT_GE(c.message.size(), kFrameHeaderSize);
        EXPECT_EQ(static_cast<int32_t>(c.message.size() - kFrameHeaderSize), Word(c.message, 0));
        EXPECT_EQ(c.command, Word(c.message, 2));
        EXPECT_EQ(c.requestId, Word(c.message, 3));
        EXPECT_EQ(kDeclaration + c.body, BodyOf(c.message));
    }
}

// Ids 0x01020304, -2 and 0x7FFFFFFF check byte order, sign and the largest positive value. A
// failure code still sends its payload, an empty ext list becomes an empty element, and each code
// carries its own text.
TEST(PrepareResponseBuffer, HeaderWordsAndBody) {
    // The name given here is the prefix of every log line this creator writes, as the logging
    // tests below show.
    CResponseCreatorServer creator("conn12345_sync");
    CMediaFileList files;
    // Key /a becomes absolutepath and the name becomes relativepath. The date does not appear in
    // the File element of the reply.
    files.AddFileToList(L"/a", CMediaFile(std::wstring(L"a"), "2024-01-31 12:34:56", 1, 0));
    const std::vector<FrameCase> cases = {
        {"code only", creator.PrepareResponseBuffer(StandardResponseOnly(), StandardResponse(0),
                                                    0x01020304, eStandardResponse),
         eStandardResponse, 0x01020304,
         "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>"},
        {"refusal keeps its code",
         creator.PrepareResponseBuffer(StandardResponseOnly(), StandardResponse(102), 7,
                                       eStandardResponse),
         eStandardResponse, 7,
         "<Root><StandardResponse code=\"102\" text=\"Server is stopped. Please start it\"/></Root>"},
        {"failed list still carries its list",
         creator.PrepareResponseBuffer(files, StandardResponse(1), -2, eStandardResponse),
         eStandardResponse, -2,
         "<Root><StandardResponse code=\"1\" text=\"Failed!\"/><FileList><File relativepath=\"a\" "
         "absolutepath=\"/a\" filetype=\"1\" lastreceivedbyte=\"0\"/></FileList></Root>"},
        {"failed list, empty list element",
         creator.PrepareResponseBuffer(CMediaFileListExt(), StandardResponse(1), 3,
                                       eStandardResponse),
         eStandardResponse, 3,
         "<Root><StandardResponse code=\"1\" text=\"Failed!\"/><FileListExt/></Root>"},
        {"discovery reply",
         creator.PrepareResponseBuffer(DiscoveryResponse{"{S}", L"Mac"}, StandardResponse(0),
                                       0x7FFFFFFF, eDiscoveryResponse),
         eDiscoveryResponse, 0x7FFFFFFF,
         "<Root><StandardResponse code=\"0\" text=\"OK\"/>"
         "<DiscoveryResponse serverid=\"{S}\" servername=\"Mac\"/></Root>"},
        {"handshake reply",
         creator.PrepareResponseBuffer(HandShakeResponse{1, 0, "srv"}, StandardResponse(0), 1,
                                       eStandardResponse),
         eStandardResponse, 1,
         "<Root><StandardResponse code=\"0\" text=\"OK\"/>"
         "<HandShakeResponse versionmajor=\"1\" versionminor=\"0\" serverid=\"srv\"/></Root>"},
    };
    CheckFrames(cases);
}

// Requests carry no response code: ping and nothing-pending send only the declaration, and the
// server's creator builds the pushed-file header with request id 0.
TEST(PrepareRequestBuffer, HeaderWordsAndBody) {
    CXMLCreator creator("conn1_pending");
    CResponseCreatorServer server("conn1_pending");
    const std::vector<FrameCase> cases = {
        {"ping has no payload", creator.PrepareRequestBuffer(StandardResponseOnly(), ePing, 41),
         ePing, 41, ""},
        {"nothing pending", creator.PrepareRequestBuffer(StandardResponseOnly(), eNotPendingTasks, 8),
         eNotPendingTasks, 8, ""},
        {"task offer",
         creator.PrepareRequestBuffer(CPendingTaskIntentRequest{2, 30, false}, ePendingTaskIntent,
                                      9),
         ePendingTaskIntent, 9,
         "<Root><PendingTaskIntent count=\"2\" size=\"30\" hasFolder=\"false\"/></Root>"},
        {"file offer",
         creator.PrepareRequestBuffer(CPendingFileIntentRequest{L"f.txt", 5}, ePendingFileIntent,
                                      9),
         ePendingFileIntent, 9, "<Root><PendingFileIntent name=\"f.txt\" size=\"5\"/></Root>"},
        {"pushed file header carries id 0",
         server.PrepareRequestBuffer(CTransferInfoExt(5, "h", L"f.txt"), eSendPendingFile, 0),
         eSendPendingFile, 0,
         "<Root><TransferInfoExt packetsize=\"5\" hash=\"h\" name=\"f.txt\"/></Root>"},
    };
    CheckFrames(cases);
}

// The sequence is code 0, another payload with 1003, code-only 1004, then code 0 again. The last
// body must equal the first byte for byte, while its header carries its own id 4 and length.
TEST(PrepareResponseBuffer, CodeOnlyRepliesRepeatExactlyAndAreLoggedEveryTime) {
    // Code-only replies are built once per code and creator; what goes out
    // and what is logged must not show it, whatever was built in between.
    CResponseCreatorServer creator("c7");
    xmltest::CLogTail log;
    const auto first =
        creator.PrepareResponseBuffer(StandardResponseOnly(), StandardResponse(0), 1, eStandardResponse);
    (void)creator.PrepareResponseBuffer(CNewFilesInfo{3}, StandardResponse(1003), 2, eStandardResponse);
    const auto refused = creator.PrepareResponseBuffer(StandardResponseOnly(), StandardResponse(1004),
                                                       3, eStandardResponse);
    const auto again =
        creator.PrepareResponseBuffer(StandardResponseOnly(), StandardResponse(0), 4, eStandardResponse);
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>", BodyOf(again));
    EXPECT_EQ(BodyOf(first), BodyOf(again));
    EXPECT_EQ(4, Word(again, 3));
    EXPECT_EQ(static_cast<int32_t>(again.size() - kFrameHeaderSize), Word(again, 0));
    EXPECT_NE(std::string::npos, BodyOf(refused).find("code=\"1004\""));
    const auto lines = log.Lines();
    // There is one line per message, the repeated code-only reply included, and the first and
    // fourth lines are identical.
    ASSERT_EQ(4u, lines.size()) << log.All();
    EXPECT_EQ("c7 Response: <Root><StandardResponse code=\"0\" text=\"OK\"/></Root>", lines[0]);
    EXPECT_EQ(lines[0], lines[3]);
}

// The log line is the creator name, then " Response: ", then the body without its declaration
// line.
TEST(PrepareResponseBuffer, LogsTheBodyWithoutDeclaration) {
    CResponseCreatorServer creator("UDP_conn");
    xmltest::CLogTail log;
    (void)creator.PrepareResponseBuffer(DiscoveryResponse{"i", L"n"}, StandardResponse(0), 1,
                                        eDiscoveryResponse);
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size()) << log.All();
    EXPECT_EQ("UDP_conn Response: <Root><StandardResponse code=\"0\" text=\"OK\"/>"
              "<DiscoveryResponse serverid=\"i\" servername=\"n\"/></Root>",
              lines[0]);
}

// A request logs two lines, the command name and the body. A body holding only the declaration
// logs as "empty", and an id with no name logs "Unknown command".
TEST(PrepareRequestBuffer, LogsCommandNameAndBody) {
    struct Case {
        const char* name;
        std::vector<std::string> expected;
        std::function<void(CXMLCreator&)> build;
    };
    const Case kCases[] = {
        {"ping",
         {"c7 Request Command: ePing", "c7 Request Body: empty"},
         [](CXMLCreator& c) { (void)c.PrepareRequestBuffer(StandardResponseOnly(), ePing, 1); }},
        {"file offer",
         {"c7 Request Command: ePendingFileIntent",
          "c7 Request Body: <Root><PendingFileIntent name=\"x\" size=\"1\"/></Root>"},
         [](CXMLCreator& c) {
             (void)c.PrepareRequestBuffer(CPendingFileIntentRequest{L"x", 1}, ePendingFileIntent, 1);
         }},
        {"unknown command",
         {"c7 Request Command: Unknown command", "c7 Request Body: empty"},
         [](CXMLCreator& c) { (void)c.PrepareRequestBuffer(StandardResponseOnly(), 4242, 1); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh creator and log for each case keep one case's lines out of the next.
        CXMLCreator creator("c7");
        xmltest::CLogTail log;
        c.build(creator);
        EXPECT_EQ(c.expected, log.Lines());
    }
}

TEST(MessageFramingFailures, BadWideTextGivesEmptyMessageAndOneLine) {
    // A lone high surrogate has no UTF-8 form, so each build below fails while converting wide
    // text.
    const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
    struct Case {
        const char* name;
        std::function<std::vector<char>(CResponseCreatorServer&)> build;
    };
    const Case kCases[] = {
        {"response", [&](CResponseCreatorServer& c) {
             return c.PrepareResponseBuffer(EndFileReceiveResponse{surrogate}, StandardResponse(0),
                                            1, eStandardResponse);
         }},
        {"request", [&](CResponseCreatorServer& c) {
             return c.PrepareRequestBuffer(CTransferInfoExt(1, "h", surrogate), eSendPendingFile, 0);
         }},
        {"base request", [&](CResponseCreatorServer& c) {
             // The call goes through a CXMLCreator reference, so the base version for this request
             // type runs instead of the server's.
             CXMLCreator& base = c;
             return base.PrepareRequestBuffer(CPendingFileIntentRequest{surrogate, 1},
                                              ePendingFileIntent, 0);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CResponseCreatorServer creator("c9");
        xmltest::CLogTail log;
        // A failed build gives an empty vector, not a header with an empty body, plus exactly one
        // error line with the creator's prefix.
        EXPECT_TRUE(c.build(creator).empty());
        const auto lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.All();
        // rfind with start 0 can only match at position 0, so this is a starts-with check.
        EXPECT_EQ(0u, lines[0].rfind("c9 Some error during XML creation: ", 0)) << lines[0];

        // The next message on the same creator holds nothing of the failed one.
        const auto next = creator.PrepareResponseBuffer(StandardResponseOnly(), StandardResponse(0),
                                                        2, eStandardResponse);
        EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>",
                  BodyOf(next));
    }
}

// Each message is built from scratch. The reply after a NewFilesInfo reply holds only its own Save
// element, and a ping after both is the declaration alone.
TEST(MessageFraming, BackToBackMessagesShareNothing) {
    CResponseCreatorServer creator("c");
    (void)creator.PrepareResponseBuffer(CNewFilesInfo{3}, StandardResponse(0), 1, eStandardResponse);
    const auto second =
        creator.PrepareResponseBuffer(CRequestSaves{"a", "b"}, StandardResponse(0), 2,
                                      eStandardResponse);
    EXPECT_EQ(kDeclaration +
                  "<Root><StandardResponse code=\"0\" text=\"OK\"/><Save name=\"a\" value=\"b\"/></Root>",
              BodyOf(second));
    const auto ping = creator.PrepareRequestBuffer(StandardResponseOnly(), ePing, 2);
    EXPECT_EQ(kDeclaration, BodyOf(ping));
}

TEST(MessageFraming, LongBodyIsSentWholeButLoggedCut) {
    CMediaFileList files;
    // 200 entries push the body past 8000 bytes, about twice the 4096-byte log limit.
    for (int i = 0; i < 200; ++i) {
        files.AddFileToList(L"/f" + std::to_wstring(i),
                            CMediaFile(std::wstring(L"p"), "2024-01-31 12:34:56", 1, 0));
    }
    CResponseCreatorServer creator("big");
    xmltest::CLogTail log;
    const auto message = creator.PrepareResponseBuffer(files, StandardResponse(0), 1,
                                                       eStandardResponse);
    const std::string body = BodyOf(message);
    ASSERT_GT(body.size(), 8000u);
    // The sent body still ends with its closing tags, so the cut applies only to the log.
    EXPECT_EQ("</FileList></Root>", body.substr(body.size() - 18));
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    // The cut note counts the logged text, which is the body minus the declaration.
    const size_t logged = body.size() - kDeclaration.size();
    EXPECT_NE(std::string::npos,
              lines[0].find(" ... [cut, " + std::to_string(logged) + " bytes]"))
        << lines[0].substr(lines[0].size() - 60);
    // The 100 bytes above 4096 leave room for the "big Response: " prefix and the cut note.
    EXPECT_LT(lines[0].size(), 4096u + 100u);
}

}  // namespace
