// vortan-sync and its web site as a user meets them: the address printed
// beside the PIN, a login with the printed password, the PIN printed again
// whenever the site makes a new one (and that PIN pairs), and a site that
// cannot start reported while devices are still served.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "foundation/AppPaths.h"
#include "foundation/UniqueFd.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"

namespace {

namespace fs = boost::filesystem;
using test_support::CDeviceTestClient;
using test_support::CServerProcess;
using test_support::DeviceMessage;
using test_support::HttpGet;
using test_support::HttpReply;

std::string FreshHome(const std::string& name) {
    const std::string home = ApplicationFolder() + name + "/";
    fs::remove_all(home);
    fs::create_directories(home + "VORTANSyncStorage");
    return home;
}

TEST(WebSiteExecutable, PrintsTheSiteAndEveryNewPinThatThenPairs) {
    CServerProcess server;
    ASSERT_TRUE(server.Start(FreshHome("web home"), test_support::FreeLoopbackPort()));
    const std::string password = server.WaitForLine("Web administration login: admin / ", 5000);
    const std::string address = server.WaitForLine("Web site: ", 5000);
    ASSERT_EQ(0u, address.find("http://127.0.0.1:")) << address;
    ASSERT_EQ('/', address.back());
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(address.substr(17)));

    EXPECT_EQ(200, HttpGet(webPort, "/query_status").status);
    const HttpReply page = HttpGet(
        webPort, "/ajax_get_authinfo",
        {test_support::BasicAuthorization("admin", password), "X-Requested-With: XMLHttpRequest"});
    ASSERT_EQ(200, page.status);
    const std::string prefix = "[{Login:'admin',Password:'',PIN:'";
    ASSERT_EQ(0u, page.body.find(prefix)) << page.body;
    const std::string shown = page.body.substr(prefix.size(), 4);

    // The terminal follows the page (unless the draw repeated the PIN).
    if (shown != server.Pin()) {
        EXPECT_EQ(shown, server.WaitForLine("PIN: ", 5000));
    }
    CDeviceTestClient phone;
    DeviceMessage reply;
    ASSERT_TRUE(phone.Connect(server.Port()));
    ASSERT_TRUE(phone.Handshake(eConnSync, &reply));
    ASSERT_TRUE(phone.Authorise(L"Web Phone", "02:00:00:00:00:09", shown, &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(0, server.Terminate(15000));
}

// The web port of a started server, read from its "Web site: " line.
uint16_t WebPort(CServerProcess& server) {
    const std::string address = server.WaitForLine("Web site: ", 5000);
    return address.size() > 17 ? static_cast<uint16_t>(std::stoi(address.substr(17))) : 0;
}

int LoginStatus(uint16_t webPort, const std::string& name, const std::string& password) {
    return HttpGet(webPort, "/", {test_support::BasicAuthorization(name, password)}).status;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// What a user does in an editor, as the README says: the settings file
// without the lines from the one beginning with `first` (after its
// indent) through the one beginning with `last`, or, with `last` empty,
// without that one value (its line and the continuation lines of a value
// that holds line feeds, which begin with '"').
std::string WithoutLines(const std::string& text, const std::string& first,
                         const std::string& last) {
    std::istringstream in(text);
    std::string kept;
    std::string line;
    bool dropping = false;
    bool continuing = false;
    while (std::getline(in, line)) {
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (!dropping && trimmed.compare(0, first.size(), first) == 0) {
            dropping = !last.empty();
            continuing = last.empty();
            continue;
        }
        if (dropping) {
            dropping = trimmed.compare(0, last.size(), last) != 0;
            continue;
        }
        if (continuing && !trimmed.empty() && trimmed[0] == '"') {
            continue;
        }
        continuing = false;
        kept += line + "\n";
    }
    return kept;
}

// The generated login is printed at every start while it is the login in
// force, so a closed terminal never loses it; a login of the user's own is
// never printed; and a user who forgot theirs gets the generated one back
// by removing theirs from the settings file while the server is stopped.
TEST(WebSiteExecutable, TheGeneratedLoginIsPrintedAtEachStartAndComesBack) {
    const std::string home = FreshHome("login home");
    const std::string config = home + "config.cfg";
    const std::string prefix = "Web administration login: admin / ";
    CServerProcess server;
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    const std::string generated = server.WaitForLine(prefix, 5000);
    ASSERT_EQ(12u, generated.size());
    ASSERT_EQ(0, server.Terminate(15000));

    // A second start prints it again, and it logs in.
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    EXPECT_EQ(generated, server.WaitForLine(prefix, 5000));
    uint16_t webPort = WebPort(server);
    EXPECT_EQ(200, LoginStatus(webPort, "admin", generated));
    const HttpReply changed =
        HttpGet(webPort, "/ajax_change_auth?Login=boss&Password=own%20secret",
                {test_support::BasicAuthorization("admin", generated),
                 "X-Requested-With: XMLHttpRequest"});
    ASSERT_EQ("0", changed.body);
    ASSERT_EQ(0, server.Terminate(15000));

    // The user's own login is never printed.
    ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
    EXPECT_TRUE(server.WaitForLine("Web administration login", 200).empty());
    webPort = WebPort(server);
    EXPECT_EQ(200, LoginStatus(webPort, "boss", "own secret"));
    EXPECT_EQ(401, LoginStatus(webPort, "admin", generated));
    ASSERT_EQ(0, server.Terminate(15000));
    EXPECT_EQ(std::string::npos, ReadText(home + "VOZorerAvodAra.log").find(generated));

    struct Case {
        const char* name;
        const char* first;
        const char* last;
        bool sameAsBefore;
    };
    const Case kCases[] = {
        // The generated password stays stored, so it comes back as it was.
        {"the login's name removed", "{AdminName}", "", true},
        // Every web option goes back to its default, and a new password is
        // made for the generated login.
        {"the whole HttpServer section removed", "[HttpServer]", "[/HttpServer]", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
        webPort = WebPort(server);
        ASSERT_EQ("0", HttpGet(webPort, "/ajax_change_auth?Login=boss&Password=forgotten",
                               {test_support::BasicAuthorization("boss", "own secret"),
                                "X-Requested-With: XMLHttpRequest"})
                           .body);
        ASSERT_EQ(0, server.Terminate(15000));
        const std::string before = ReadText(config);
        const std::string after = WithoutLines(before, c.first, c.last);
        ASSERT_NE(before, after);
        WriteText(config, after);

        ASSERT_TRUE(server.Start(home, test_support::FreeLoopbackPort()));
        const std::string again = server.WaitForLine(prefix, 5000);
        ASSERT_EQ(12u, again.size());
        if (c.sameAsBefore) {
            EXPECT_EQ(generated, again);
        }
        webPort = WebPort(server);
        EXPECT_EQ(200, LoginStatus(webPort, "admin", again));
        EXPECT_EQ(401, LoginStatus(webPort, "boss", "forgotten"));
        // Back to the user's own login for the next case.
        ASSERT_EQ("0", HttpGet(webPort, "/ajax_change_auth?Login=boss&Password=own%20secret",
                               {test_support::BasicAuthorization("admin", again),
                                "X-Requested-With: XMLHttpRequest"})
                           .body);
        ASSERT_EQ(0, server.Terminate(15000));
    }
}

TEST(WebSiteExecutable, SiteThatCannotStartIsReportedAndDevicesAreServed) {
    // The web port is taken by someone else.
    sockaddr_in bound{};
    const utils::CUniqueFd taken = test_support::ListenOnLoopback(&bound);
    ASSERT_TRUE(taken.IsValid());

    CServerProcess server;
    server.SetWebPort(ntohs(bound.sin_port));
    server.SetCaptureStandardError(true);
    ASSERT_TRUE(server.Start(FreshHome("busy web home"), test_support::FreeLoopbackPort()));
    const std::string reason = server.WaitForLine("Web site not started: ", 5000);
    EXPECT_NE(std::string::npos, reason.find(std::to_string(ntohs(bound.sin_port)))) << reason;
    // ... and what to do about it.
    EXPECT_NE(std::string::npos,
              reason.find("another program has the site's port: start with --web-port N (a free "
                          "port, for this run), or set {HttpPort} in the [HttpServer] section"))
        << reason;
    EXPECT_TRUE(server.WaitForLine("Web site: ", 200).empty());

    CDeviceTestClient phone;
    DeviceMessage reply;
    ASSERT_TRUE(phone.Connect(server.Port()));
    ASSERT_TRUE(phone.Handshake(eConnSync, &reply));
    ASSERT_TRUE(phone.Authorise(L"Phone", "02:00:00:00:00:0a", server.Pin(), &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(0, server.Terminate(15000));
}

// A --port that is taken falls back to one of the default ports, and the
// line before "Port:" says so.
TEST(WebSiteExecutable, APortTakenIsNamedBesideThePortTakenInstead) {
    sockaddr_in bound{};
    const utils::CUniqueFd taken = test_support::ListenOnLoopback(&bound);
    ASSERT_TRUE(taken.IsValid());
    const unsigned wanted = ntohs(bound.sin_port);
    CServerProcess server;
    server.SetCaptureStandardError(true);
    if (!server.Start(FreshHome("taken port home"), wanted)) {
        GTEST_SKIP() << "33600 to 33602 are all in use on this machine";
    }
    EXPECT_NE(wanted, server.Port());
    EXPECT_EQ(" is taken: phones connect on " + std::to_string(server.Port()) +
                  " instead (for this run)",
              server.WaitForLine("Port " + std::to_string(wanted), 1000));
    EXPECT_EQ(0, server.Terminate(15000));
}

}  // namespace
