// Static files come from the site's folder only: plain and encoded "..",
// encoded NUL and control characters, links leading out and folders are
// refused, whatever the login.

#include "web/WebServerTestSupport.h"

namespace {

using web_test::HttpReply;
using web_test::WebServerTest;
using web_test::WriteFile;

// The parent of the site folder gets a file holding the word that every raw reply is searched for.
// That makes a leak of it through any case fail, whether in the body or a header.
TEST_F(WebServerTest, StaticFilesNeverComeFromOutsideTheSiteFolder) {
    WriteFile(m_site.parent_path() / "secret.txt", "secret");
    // out.txt links to that outside file and must answer 404. in.html links to a page inside the
    // folder and must be served like the page itself.
    boost::filesystem::create_symlink(m_site.parent_path() / "secret.txt", m_site / "out.txt");
    boost::filesystem::create_symlink(m_site / "sub" / "page.html", m_site / "in.html");
    // Every case sends a valid session, so a 404 or 400 here comes from the path alone and not
    // from a missing login.
    const std::string cookie = "Cookie: session=" + Login();
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    const Case kCases[] = {
        {"/", 200, "<html>index</html>"},
        {"/sub/page.html", 200, "<html>page</html>"},
        {"/sub/%70age.html", 200, "<html>page</html>"},
        {"/in.html", 200, "<html>page</html>"},  // a link that stays inside
        {"/out.txt", 404, ""},
        {"/../secret.txt", 404, ""},
        {"/sub/../../secret.txt", 404, ""},
        {"/%2e%2e/secret.txt", 404, ""},
        {"/sub/%2E%2E/%2e%2e/secret.txt", 404, ""},
        {"/sub/..%2f..%2fsecret.txt", 404, ""},
        {"/index.html%00.png", 400, ""},
        {"/index.html%0a", 400, ""},
        {"/index.html%zz", 400, ""},
        {"/sub", 404, ""},
        {"/sub/", 404, ""},
        {"/missing.html", 404, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        const HttpReply reply = Get(c.target, {cookie});
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.body, reply.body);
        // The whole raw reply is searched, status line and headers included, not only the body.
        EXPECT_EQ(std::string::npos, reply.raw.find("secret"));
    }
}

// Basic credentials on a path with no file give a 404, yet the reply must still hand out a session
// cookie.
TEST_F(WebServerTest, LoginAnswerForAMissingPageStillSetsTheCookie) {
    const HttpReply reply =
        Get("/missing.html", {test_support::BasicAuthorization(web_test::kLogin, web_test::kPassword)});
    EXPECT_EQ(404, reply.status);
    EXPECT_FALSE(reply.SessionCookie().empty());
}

}  // namespace
