// What reaches the log of a message body: the PIN never, a long body cut.

#include <gtest/gtest.h>

#include <string>

#include "protocol/LogMasking.h"

namespace {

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
    const std::string exact(kMaxLoggedBodyBytes, 'a');
    // A two-byte character straddling the limit is dropped whole.
    const std::string straddling = std::string(kMaxLoggedBodyBytes - 1, 'a') + "\xC3\xA9" + "tail";
    const std::string pinAfterCut = std::string(kMaxLoggedBodyBytes + 10, 'a') + " pin=\"1234\"";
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

TEST(MaskSecretsForLog, PinStraddlingTheCutIsNeverShown) {
    const std::string body = std::string(kMaxLoggedBodyBytes - 8, 'a') + " pin=\"1234\"/>";
    const std::string logged = MaskSecretsForLog(body);
    EXPECT_EQ(std::string::npos, logged.find("12"));
    EXPECT_NE(std::string::npos, logged.find("pin=\"**"));
}

}  // namespace
