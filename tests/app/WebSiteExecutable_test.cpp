// vortan-sync and its web site as a user meets them: the address printed
// beside the PIN, a login with the printed password, the PIN printed again
// whenever the site makes a new one (and that PIN pairs), and a site that
// cannot start reported while devices are still served.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/filesystem.hpp>
#include <string>

#include "foundation/AppPaths.h"
#include "foundation/UniqueFd.h"
#include "server/ConnType.h"
#include "support/DeviceTestClient.h"
#include "support/HttpTestClient.h"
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

TEST(WebSiteExecutable, SiteThatCannotStartIsReportedAndDevicesAreServed) {
    // The web port is taken by someone else.
    utils::CUniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(0, ::bind(taken.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound));
    ASSERT_EQ(0, ::listen(taken.Get(), 1));
    ASSERT_EQ(0, ::getsockname(taken.Get(), reinterpret_cast<sockaddr*>(&bound), &length));

    CServerProcess server;
    server.SetWebPort(ntohs(bound.sin_port));
    server.SetCaptureStandardError(true);
    ASSERT_TRUE(server.Start(FreshHome("busy web home"), test_support::FreeLoopbackPort()));
    const std::string reason = server.WaitForLine("Web site not started: ", 5000);
    EXPECT_NE(std::string::npos, reason.find(std::to_string(ntohs(bound.sin_port)))) << reason;
    EXPECT_TRUE(server.WaitForLine("Web site: ", 200).empty());

    CDeviceTestClient phone;
    DeviceMessage reply;
    ASSERT_TRUE(phone.Connect(server.Port()));
    ASSERT_TRUE(phone.Handshake(eConnSync, &reply));
    ASSERT_TRUE(phone.Authorise(L"Phone", "02:00:00:00:00:0a", server.Pin(), &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ(0, server.Terminate(15000));
}

}  // namespace
