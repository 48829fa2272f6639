// Who gets in: the URIs open without a login, the Basic login in its
// spellings, sessions on a moved clock, the twenty-first login, the
// back-off after wrong logins, the header the page handlers need, and a
// change of login, alone and several at once.

#include <string>
#include <thread>
#include <vector>

#include "web/WebServerTestSupport.h"

namespace {

using test_support::BasicAuthorization;
using web_test::HttpReply;
using web_test::kLogin;
using web_test::kPassword;
using web_test::WebServerTest;

const char* const kPages = "X-Requested-With: XMLHttpRequest";

TEST_F(WebServerTest, OnlyTheIconAndTheStatusAnswerWithoutALogin) {
    struct Case {
        const char* target;
        int status;
    };
    const Case kCases[] = {
        {"/favicon.ico", 200},    {"/query_status", 200},        {"/", 401},
        {"/index.html", 401},     {"/ajax_get_msettings", 401},  {"/ajax_get_authinfo", 401},
        {"/missing.html", 401},   {"/sub/page.html", 401},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        const HttpReply reply = Get(c.target, {kPages});
        EXPECT_EQ(c.status, reply.status);
        if (c.status == 401) {
            EXPECT_EQ("Basic realm=\"VORTAN Sync administration\"",
                      reply.headers.at("www-authenticate"));
            EXPECT_EQ(std::string::npos, reply.raw.find(kPassword));
        }
    }
}

TEST_F(WebServerTest, TheLoginRequestSaysWhichLoginToUse) {
    // A browser shows the 401's page when its login box is cancelled.
    struct Case {
        const char* what;
        bool generated;
        const char* says;
        const char* never;
    };
    const Case kCases[] = {
        {"a login of the user's own", false, "Log in with the login that was set on the site's PIN page.",
         "admin"},
        {"the generated login", true, "Log in as <b>admin</b> with the password made for this "
                                      "installation.",
         "set on the site's PIN page"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CDataHttpOptions options = CSettingsManager::GetHttpOptions();
        options.adminName = c.generated ? L"" : utf8_to_utf16(kLogin);
        ASSERT_EQ(0, CSettingsManager::SetHttpOptions(options));
        const std::vector<std::vector<std::string>> kAttempts = {
            {}, {BasicAuthorization(kLogin, "wrong")}};
        for (const std::vector<std::string>& headers : kAttempts) {
            const HttpReply reply = Get("/", headers);
            ASSERT_EQ(401, reply.status);
            EXPECT_EQ("text/html; charset=utf-8", reply.headers.at("content-type"));
            EXPECT_NE(std::string::npos, reply.body.find(c.says)) << reply.body;
            EXPECT_EQ(std::string::npos, reply.body.find(c.never)) << reply.body;
            EXPECT_EQ(std::string::npos, reply.raw.find(kPassword));
        }
    }
}

TEST_F(WebServerTest, BasicLoginInItsSpellings) {
    struct Case {
        const char* name;
        std::string header;
        bool admitted;
    };
    const std::string good = BasicAuthorization(kLogin, kPassword);
    const std::string value = good.substr(std::string("Authorization: ").size());
    const Case kCases[] = {
        {"correct pair, password holding ':'", good, true},
        {"header name in lower case", "authorization: " + value, true},
        {"header name in upper case", "AUTHORIZATION: " + value, true},
        {"wrong password", BasicAuthorization(kLogin, "pa:sS"), false},
        {"password cut at its colon", BasicAuthorization(kLogin, "pa"), false},
        {"wrong name", BasicAuthorization("Admin", kPassword), false},
        {"empty name and password", BasicAuthorization("", ""), false},
        {"no colon", "Authorization: Basic YWRtaW4=", false},
        {"scheme word only", "Authorization: Basic", false},
        {"not Base64", "Authorization: Basic !!!!", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Get("/index.html", {c.header});
        EXPECT_EQ(c.admitted ? 200 : 401, reply.status);
        EXPECT_EQ(c.admitted, !reply.SessionCookie().empty());
        if (c.admitted) {
            EXPECT_EQ("<html>index</html>", reply.body);
            const std::string cookie = reply.headers.at("set-cookie");
            EXPECT_NE(std::string::npos, cookie.find("HttpOnly"));
            EXPECT_NE(std::string::npos, cookie.find("SameSite=Strict"));
            // As long as the session itself lives after this request.
            EXPECT_NE(std::string::npos, cookie.find("; Max-Age=120;"));
            EXPECT_EQ(std::string::npos, cookie.find("Secure"));
        }
        // Four wrong logins stay below the back-off; start each case afresh.
        Advance(120);
    }
}

TEST_F(WebServerTest, LoginAnswersTheRequestedUriWithItsQuery) {
    // The login request itself runs the page with its parameters, so a
    // browser that logs in again after a pause does not repeat it without
    // them (which would blank a field or stop the server).
    const HttpReply renamed = Get("/ajax_change_servername?newname=Renamed%20Server",
                                  {BasicAuthorization(kLogin, kPassword), kPages});
    ASSERT_EQ(200, renamed.status);
    EXPECT_EQ("0", renamed.body);
    EXPECT_EQ(L"Renamed Server", CServerCore::Instance()->GetServerName());
    const std::string session = renamed.SessionCookie();
    ASSERT_FALSE(session.empty());

    // The cookie alone carries the session from now on; each reply renews
    // the same cookie, since each request moves the session's end.
    const HttpReply settings = Page("/ajax_get_msettings", session);
    EXPECT_EQ(200, settings.status);
    EXPECT_NE(std::string::npos, settings.body.find("ServerName:'Renamed Server'"));
    EXPECT_EQ(session, settings.SessionCookie());
    EXPECT_NE(std::string::npos, settings.raw.find("; Max-Age=120;"));
}

TEST_F(WebServerTest, SessionEndsTwoMinutesAfterItsLastRequest) {
    const std::string session = Login();
    Advance(119);
    EXPECT_EQ(200, Page("/ajax_get_defaults", session).status);
    Advance(119);
    EXPECT_EQ(200, Page("/ajax_get_defaults", session).status);
    Advance(121);
    EXPECT_EQ(401, Page("/ajax_get_defaults", session).status);

    // Cookie values that are no session's never match.
    for (const std::string& cookie : {session + "0", std::string(33, 'a'), std::string()}) {
        SCOPED_TRACE(cookie);
        EXPECT_EQ(401, Page("/ajax_get_defaults", cookie).status);
    }
}

TEST_F(WebServerTest, TwentyFirstLoginIsAnsweredAndEndsTheOldestSession) {
    std::vector<std::string> sessions;
    for (size_t i = 0; i <= CSessionTable::kSlotCount; ++i) {
        sessions.push_back(Login());
        ASSERT_FALSE(sessions.back().empty()) << i;
        Advance(1);
    }
    EXPECT_EQ(401, Page("/ajax_get_defaults", sessions.front()).status);
    for (size_t i = 1; i < sessions.size(); ++i) {
        EXPECT_EQ(200, Page("/ajax_get_defaults", sessions[i]).status) << i;
    }
}

TEST_F(WebServerTest, FiveWrongLoginsLockTheAddressOutForAMinute) {
    // Requests without a login are no failures.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(401, Get("/").status);
    }
    EXPECT_FALSE(Login().empty());
    const size_t logged = test_support::CountLogLinesContaining("wrong logins from 127.0.0.1");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(401, Get("/", {BasicAuthorization(kLogin, "wrong")}).status);
    }
    // Even the right pair is refused now, at once, and the reply says why.
    const HttpReply locked = Get("/", {BasicAuthorization(kLogin, kPassword)});
    EXPECT_EQ(429, locked.status);
    EXPECT_TRUE(locked.SessionCookie().empty());
    EXPECT_NE(std::string::npos, locked.body.find("from this address"));
    EXPECT_EQ(std::string::npos, locked.raw.find(kPassword));
    EXPECT_EQ(logged + 1, test_support::CountLogLinesContaining("wrong logins from 127.0.0.1"));
    // Another host logs in as usual, and a request without a login is still
    // asked for one.
    EXPECT_EQ(200, test_support::HttpGetFrom("127.0.0.9", m_port, "/",
                                             {BasicAuthorization(kLogin, kPassword)})
                       .status);
    EXPECT_EQ(401, Get("/").status);
    Advance(59);
    EXPECT_EQ(429, Get("/", {BasicAuthorization(kLogin, kPassword)}).status);
    Advance(2);
    EXPECT_FALSE(Login().empty());
}

TEST_F(WebServerTest, PageHandlersNeedTheirHeaderAndTheSitesOwnOrigin) {
    const std::string session = Login();
    const std::string cookie = "Cookie: session=" + session;
    const std::string ownOrigin = "Origin: http://127.0.0.1:" + std::to_string(m_port);
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> headers;
        int status;
    };
    const Case kCases[] = {
        {"page handler from the pages", "/ajax_get_defaults", {cookie, kPages}, 200},
        {"without the header", "/ajax_get_defaults", {cookie}, 403},
        {"with the header and our origin", "/ajax_get_defaults", {cookie, kPages, ownOrigin}, 200},
        {"from another origin", "/ajax_get_defaults",
         {cookie, kPages, "Origin: http://evil.example"}, 403},
        {"from another port", "/ajax_get_defaults",
         {cookie, kPages, "Origin: http://127.0.0.1:1"}, 403},
        {"a cached login without the header", "/ajax_mediasync_control?SetMediaSyncEnabled=x",
         {BasicAuthorization(kLogin, kPassword)}, 403},
        {"a static page needs no header", "/index.html", {cookie}, 200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, Get(c.target, c.headers).status);
    }
    // The refused switch did not stop media sync.
    EXPECT_NE(0, CServerCore::Instance()->GetServiceConfig().enable);
}

TEST_F(WebServerTest, ChangeOfLoginTakesEffectAndEndsTheOtherSessions) {
    const std::string mine = Login();
    const std::string other = Login();

    // An empty name or password, or a name holding ':' (which Basic
    // authentication would split), is refused and changes nothing: the old
    // login still works and no session ends.
    for (const char* refused : {"/ajax_change_auth?Login=&Password=x",
                                "/ajax_change_auth?Login=boss&Password=",
                                "/ajax_change_auth?Login=bo%3Ass&Password=pw",
                                "/ajax_change_auth?Login=boss:&Password=pw"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ("1", Page(refused, mine).body);
        EXPECT_EQ(200, Get("/", {BasicAuthorization(kLogin, kPassword)}).status);
        EXPECT_EQ(200, Page("/ajax_get_defaults", other).status);
    }
    EXPECT_EQ(utf8_to_utf16(kLogin), CSettingsManager::GetHttpOptions().adminName);

    EXPECT_EQ("0", Page("/ajax_change_auth?Login=boss&Password=n%C3%A9w%3Apw", mine).body);
    EXPECT_EQ(200, Page("/ajax_get_defaults", mine).status);
    EXPECT_EQ(401, Page("/ajax_get_defaults", other).status);
    EXPECT_EQ(401, Get("/", {BasicAuthorization(kLogin, kPassword)}).status);
    EXPECT_EQ(200, Get("/", {BasicAuthorization("boss", "n\xc3\xa9w:pw")}).status);
    EXPECT_NE(std::string::npos,
              Page("/ajax_get_authinfo", mine).body.find("[{Login:'boss',Password:'',PIN:'"));

    // Stored for the next start, and the default pair no longer applies.
    const CDataHttpOptions stored = CSettingsManager::GetHttpOptions();
    EXPECT_EQ(L"boss", stored.adminName);
    EXPECT_EQ(L"n\u00e9w:pw", stored.adminPassword);
    // The core's copy follows, so its next restart or save of the site
    // keeps the new pair rather than bringing the old one back.
    CDataHttpOptions held;
    CServerCore::Instance()->GetHttpConfig(held);
    EXPECT_EQ(L"boss", held.adminName);
    EXPECT_EQ(L"n\u00e9w:pw", held.adminPassword);
}

TEST_F(WebServerTest, ChangesOfLoginAtOnceLeaveTheCheckedPairTheStoredOne) {
    // Each change is written to the settings file and then used by the
    // login check; an older change written after a newer one has been
    // taken up would leave a pair on the disk that the site refuses, and
    // the other way round.
    const std::string mine = Login();
    constexpr int kBrowsers = 6;
    constexpr int kChangesEach = 4;
    std::vector<std::thread> browsers;
    std::vector<int> refused(kBrowsers, 0);
    for (int b = 0; b < kBrowsers; ++b) {
        browsers.emplace_back([this, &mine, &refused, b] {
            for (int c = 0; c < kChangesEach; ++c) {
                const std::string pair = std::to_string(b) + "x" + std::to_string(c);
                if (Page("/ajax_change_auth?Login=boss" + pair + "&Password=pw" + pair, mine)
                        .body != "0") {
                    ++refused[b];
                }
            }
        });
    }
    for (std::thread& browser : browsers) {
        browser.join();
    }
    for (int b = 0; b < kBrowsers; ++b) {
        EXPECT_EQ(0, refused[b]) << "browser " << b;
    }
    const CDataHttpOptions stored = CSettingsManager::GetHttpOptions();
    const std::string name = utf16_to_utf8(stored.adminName);
    const std::string password = utf16_to_utf8(stored.adminPassword);
    ASSERT_EQ(0u, name.rfind("boss", 0)) << name;
    EXPECT_EQ("pw" + name.substr(4), password);
    EXPECT_EQ(200, Get("/", {BasicAuthorization(name, password)}).status);
    EXPECT_NE(std::string::npos, Page("/ajax_get_authinfo", mine)
                                     .body.find("[{Login:'" + name + "',Password:'',PIN:'"));
}

}  // namespace
