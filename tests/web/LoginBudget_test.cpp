// Login guessing spread over many addresses, as a crowd of hosts on the
// network would try it: every address stays below its own lock-out, so only
// the budget of all addresses together slows it. The guesses run against
// the running site over loopback addresses 127.0.x.y, on the fixture's
// clock, so fifteen minutes of guessing take a second or two.

#include <cstdio>

#include "web/WebServerTestSupport.h"

namespace {

using test_support::BasicAuthorization;
using test_support::HttpGetFrom;
using web_test::HttpReply;
using web_test::kLogin;
using web_test::kPassword;
using web_test::WebServerTest;

// A wrong guess is compared and refused with 401; one that is not compared
// is answered 429 at once.
struct Tally {
    int compared = 0;
    int refusedUncompared = 0;
    int other = 0;
};

std::string GuessAddress(int host) {
    // 127.0.1.0 up: away from 127.0.0.1, where the fixture's own browser is.
    return "127.0." + std::to_string(1 + host / 250) + "." + std::to_string(1 + host % 250);
}

TEST_F(WebServerTest, WrongLoginsFromManyAddressesShareOneBudget) {
    const std::string session = Login();
    constexpr int kMinutes = 15;
    constexpr int kAddressesPerMinute = 40;
    constexpr int kGuessesPerAddress = 3;  // below the five that lock one address out
    const size_t budgetLines = test_support::CountLogLinesContaining("from all addresses");

    Tally tally;
    int host = 0;
    for (int minute = 0; minute < kMinutes; ++minute) {
        for (int a = 0; a < kAddressesPerMinute; ++a, ++host) {
            const std::string address = GuessAddress(host);
            for (int g = 0; g < kGuessesPerAddress; ++g) {
                const std::string guess = "zq" + std::to_string(host * 10 + g);
                const HttpReply reply = HttpGetFrom(address, m_port, "/", {BasicAuthorization(kLogin, guess)});
                if (reply.status == 401) {
                    ++tally.compared;
                } else if (reply.status == 429) {
                    ++tally.refusedUncompared;
                } else {
                    ++tally.other;
                }
                ASSERT_NE(0, reply.status) << "no answer from " << address;
            }
        }
        // The browser that holds a session goes on working all along.
        EXPECT_EQ(200, Page("/ajax_get_defaults", session).status) << "minute " << minute;
        // Nor is the right pair compared while guessing goes on: it waits
        // like any other login, and says why.
        if (minute == kMinutes / 2) {
            const HttpReply right = HttpGetFrom("127.0.0.2", m_port, "/", {BasicAuthorization(kLogin, kPassword)});
            EXPECT_EQ(429, right.status);
            EXPECT_TRUE(right.SessionCookie().empty());
            EXPECT_NE(std::string::npos, right.body.find("from all addresses"));
            const auto retry = right.headers.find("retry-after");
            EXPECT_EQ("60", retry == right.headers.end() ? std::string() : retry->second);
        }
        Advance(60);
    }
    const int guesses = kMinutes * kAddressesPerMinute * kGuessesPerAddress;
    const double daysForAll = 26.0 * 26 * 26 * 26 / (24.0 * 60);
    std::printf("%d wrong logins from %d addresses over %d minutes: %d compared, %d refused "
                "uncompared; at one a minute the 456,976 four-letter passwords take %.0f days\n",
                guesses, host, kMinutes, tally.compared, tally.refusedUncompared, daysForAll);
    EXPECT_EQ(0, tally.other);
    EXPECT_EQ(guesses, tally.compared + tally.refusedUncompared);
    // Twenty spend the budget; after that about one a minute.
    EXPECT_LE(tally.compared, 20 + kMinutes);
    EXPECT_GE(tally.compared, 20);

    // The log says what happened, never a password or a guess.
    EXPECT_GT(test_support::CountLogLinesContaining("from all addresses"), budgetLines);
    for (const std::string& line : test_support::ReadLogLines()) {
        EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
        EXPECT_EQ(std::string::npos, line.find("zq")) << line;
    }

    // Once the guessing has stopped, the next login is compared again.
    Advance(60);
    EXPECT_FALSE(Login().empty());
}

}  // namespace
