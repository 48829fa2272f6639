// What reaches the log of a message body: the PIN never, a long body cut.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/CReceiveDataBuffer.h"
#include "protocol/FrameHeader.h"
#include "protocol/LogMasking.h"
#include "foundation/CVRLog.h"
#include "foundation/UniqueFd.h"
#include "XmlTestSupport.h"

namespace {

// Masking swaps the whole quoted value of an attribute named exactly pin for four asterisks,
// whatever the value's length or quote style, with blanks around the equals sign or a tab before
// the name allowed. An empty value also becomes four asterisks, and a value with no closing quote
// is masked to the end of the body.
TEST(MaskSecretsForLog, HidesEveryPinValue) {
    struct Case {
        const char* name;
        std::string body;
        std::string logged;
    };
    const Case kCases[] = {
        {"authorisation request", "<Root><Device name=\"p\"/><AuthData pin=\"1234\"/></Root>",
         "<Root><Device name=\"p\"/><AuthData pin=\"****\"/></Root>"},
        {"single quotes and blanks", "<AuthData pin = '98 76'/>", "<AuthData pin = '****'/>"},
        {"two pins", "<A pin=\"1\"/><B\tpin=\"22\"/>", "<A pin=\"****\"/><B\tpin=\"****\"/>"},
        {"empty pin", "<AuthData pin=\"\"/>", "<AuthData pin=\"****\"/>"},
        {"unterminated value masked to the end", "<AuthData pin=\"1234", "<AuthData pin=\"****"},
        {"other attributes untouched", "<D spin=\"1\" pinx=\"2\" name=\"pin\"/>",
         "<D spin=\"1\" pinx=\"2\" name=\"pin\"/>"},
        {"no body", "", ""},
    };
    for (const Case& c : kCases) {
        // All cases share one EXPECT_EQ, so SCOPED_TRACE tags any failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.logged, MaskSecretsForLog(c.body));
    }
}

TEST(MaskSecretsForLog, CutsLongBodiesAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string body;
        std::string logged;
    };
    // The "one past" case expects 4097, so kMaxLoggedBodyBytes is 4096 here, and a body of exactly
    // that size is logged unchanged.
    const std::string exact(kMaxLoggedBodyBytes, 'a');
    // A two-byte character straddling the limit is dropped whole.
    const std::string straddling = std::string(kMaxLoggedBodyBytes - 1, 'a') + "\xC3\xA9" + "tail";
    // The pin starts 10 bytes beyond the limit, so the cut line holds only the run of 'a' and the
    // cut note. Neither the digits nor a mask shows.
    const std::string pinAfterCut = std::string(kMaxLoggedBodyBytes + 10, 'a') + " pin=\"1234\"";
    // The cut note gives the size of the whole input: one extra byte gives 4096 'a' plus " ...
    // [cut, 4097 bytes]". In the straddling case 4095 'a' are kept, and the two-byte character,
    // whose second byte would be byte 4097, is dropped with the rest.
    const Case kCases[] = {
        {"at the limit", exact, exact},
        {"one past", exact + "b", exact + " ... [cut, 4097 bytes]"},
        {"straddling character", straddling,
         std::string(kMaxLoggedBodyBytes - 1, 'a') + " ... [cut, " +
             std::to_string(straddling.size()) + " bytes]"},
        {"pin past the cut", pinAfterCut,
         std::string(kMaxLoggedBodyBytes, 'a') + " ... [cut, " +
             std::to_string(pinAfterCut.size()) + " bytes]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.logged, MaskSecretsForLog(c.body));
    }
}

// A real frame goes through a connected Unix socket pair, so the receive buffer writes its body
// log line itself.
TEST(MaskSecretsForLog, ReceiveBufferLogsAReceivedPinMasked) {
    int sockets[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
    utils::CUniqueFd local(sockets[0]);
    utils::CUniqueFd peer(sockets[1]);

    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><Device name=\"p\"/>"
        "<AuthData pin=\"4711\"/></Root>";
    std::vector<char> message(kFrameHeaderSize + body.size());
    // The header carries the body length, which is how the buffer knows where the body ends. The
    // send below queues the whole frame before the first read.
    WriteHeader(message.data(), static_cast<int>(body.size()), 0, 1002, 5);
    std::copy(body.begin(), body.end(), message.begin() + kFrameHeaderSize);
    ASSERT_EQ(static_cast<ssize_t>(message.size()),
              ::send(peer.Get(), message.data(), message.size(), 0));

    CReceiveDataBuffer buffer;
    buffer.SetSocket(local.Get());
    buffer.SetLogName("conn1");
    // The body log line passes through BodyForLog, the masking filter tested below.
    buffer.SetBodyLogFilter(&BodyForLog);
    xmltest::CLogTail log;
    int result = kBufferMore;
    // DoWork is called until it stops returning kBufferMore, at most 10 times, so a stalled read
    // fails the test instead of hanging.
    for (int step = 0; step < 10 && result == kBufferMore; ++step) {
        result = buffer.DoWork();
    }
    ASSERT_EQ(kBufferComplete, result);
    const std::string logged = log.All();
    EXPECT_NE(std::string::npos,
              logged.find("conn1 Command Body: <Root><Device name=\"p\"/><AuthData pin=\"****\"/>"))
        << logged;
    // The PIN digits must not occur anywhere in the captured log, not only on the body line.
    EXPECT_EQ(std::string::npos, logged.find("4711")) << logged;
}

TEST(MaskSecretsForLog, PinStraddlingTheCutIsNeverShown) {
    // The 4088 'a' fill bytes 0 to 4087, ` pin="` takes 4088 to 4093, and the value starts at
    // 4094, two bytes before the limit. Masking before cutting puts `****` there, so the cut at
    // 4096 keeps `pin="**` and none of the digits.
    const std::string body = std::string(kMaxLoggedBodyBytes - 8, 'a') + " pin=\"1234\"/>";
    const std::string logged = MaskSecretsForLog(body);
    EXPECT_EQ(std::string::npos, logged.find("12"));
    EXPECT_NE(std::string::npos, logged.find("pin=\"**"));
}

// A whole body is logged as its declaration-less text, masked and cut,
// though only the part the line shows is read.
TEST(BodyForLog, IsTheTrimmedBodyMaskedAndCut) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string longList = "<Root><FileList>" + std::string(3 * kMaxLoggedBodyBytes, 'f') +
                                 "</FileList><AuthData pin=\"4711\"/></Root>";
    const std::string kBodies[] = {
        "",
        declaration,
        declaration + "\n",
        declaration + std::string(2 * kMaxLoggedBodyBytes, '\n') + "<Root/>",
        declaration + "\n<Root><AuthData pin=\"4711\"/></Root>",
        "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?>\n<Root/>",
        "<Root pin='1'/>",
        declaration + "\n" + longList,
        longList,
    };
    for (const std::string& body : kBodies) {
        SCOPED_TRACE(body.substr(0, 80));
        // In the expected line, trimming drops the declaration. An empty remainder gives an empty
        // string, and anything else goes through MaskSecretsForLog.
        const std::string trimmed = CVRLog::TrimXMLHeader(body);
        EXPECT_EQ(trimmed.empty() ? std::string() : MaskSecretsForLog(trimmed), BodyForLog(body));
        // A reply sent as it is written is logged from its start: the same
        // line once the start holds more than the line shows.
        const size_t enough = body.size() - trimmed.size() + kMaxLoggedBodyBytes + 1;
        // Three starts are tried: the whole body, that prefix capped at the body size, and a
        // length past the end that substr clamps to the whole body. The second argument passes the
        // full size, so the cut note still reports it.
        for (const size_t start : {body.size(), std::min(body.size(), enough), enough + 100}) {
            EXPECT_EQ(BodyForLog(body),
                      BodyForLog(std::string_view(body).substr(0, start), body.size()));
        }
    }
}

}  // namespace
