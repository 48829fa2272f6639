// What keeps other sites' pages away from the site: every kind of reply
// forbids framing and type sniffing, and a request is answered only when
// its Host names this machine, so a page on a rebinding name cannot reach
// the site through the user's browser.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include "foundation/UniqueFd.h"
#include "web/WebServerTestSupport.h"

namespace {

using test_support::BasicAuthorization;
using test_support::HttpGetFrom;
using web_test::HttpReply;
using web_test::kLogin;
using web_test::kPassword;
using web_test::WebServerTest;

const char* const kFromPages = "X-Requested-With: XMLHttpRequest";

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The head of `reply` carries each of the three headers exactly once.
void ExpectFramingAndSniffingForbidden(const HttpReply& reply) {
    const std::string head = reply.raw.substr(0, reply.raw.find("\r\n\r\n") + 2);
    EXPECT_EQ(1u, Occurrences(head, "\r\nX-Frame-Options: DENY\r\n")) << head;
    EXPECT_EQ(1u, Occurrences(head, "\r\nContent-Security-Policy: frame-ancestors 'none'\r\n")) << head;
    EXPECT_EQ(1u, Occurrences(head, "\r\nX-Content-Type-Options: nosniff\r\n")) << head;
}

// One address of this machine's interfaces other than loopback, in the form
// a Host header takes it; empty when there is none.
std::string NetworkAddress(int family) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::string();
    }
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        if (::inet_ntop(family, bytes, text, sizeof text) == nullptr) {
            continue;
        }
        const std::string address = text;
        const bool loopback = address == "127.0.0.1" || address == "::1";
        const bool linkLocal = address.compare(0, 5, "fe80:") == 0;  // needs a zone
        if (!loopback && !linkLocal) {
            found = family == AF_INET6 ? "[" + address + "]" : address;
        }
    }
    ::freeifaddrs(list);
    return found;
}

std::string ThisHostName() {
    char buffer[256] = {};
    (void)::gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

TEST_F(WebServerTest, EveryKindOfReplyForbidsFramingAndSniffing) {
    const std::string session = Login();
    const std::string cookie = "Cookie: session=" + session;
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> headers;
        int status;
    };
    const Case kCases[] = {
        {"status reply", "/query_status", {}, 200},
        {"icon without a login", "/favicon.ico", {}, 200},
        {"static page", "/index.html", {cookie}, 200},
        {"page handler", "/ajax_get_defaults", {cookie, kFromPages}, 200},
        {"login answered with the page", "/index.html", {BasicAuthorization(kLogin, kPassword)}, 200},
        {"login asked for", "/", {}, 401},
        {"page handler without its header", "/ajax_get_defaults", {cookie}, 403},
        {"foreign host", "/query_status", {"Host: evil.example"}, 403},
        {"missing file", "/missing.html", {cookie}, 404},
        {"broken path", "/index.html%zz", {cookie}, 400},
        // A header line without a colon: the library itself refuses it.
        {"malformed head", "/", {"No colon here"}, 400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Get(c.target, c.headers);
        EXPECT_EQ(c.status, reply.status);
        ExpectFramingAndSniffingForbidden(reply);
    }

    // The library's answer to a page the browser already holds.
    const HttpReply page = Get("/index.html", {cookie});
    ASSERT_EQ(1u, page.headers.count("etag"));
    const HttpReply unchanged = Get("/index.html", {cookie, "If-None-Match: " + page.headers.at("etag")});
    EXPECT_EQ(304, unchanged.status);
    ExpectFramingAndSniffingForbidden(unchanged);

    // A locked-out address's refusal too.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(401, HttpGetFrom("127.0.0.5", m_port, "/", {BasicAuthorization(kLogin, "x")}).status);
    }
    const HttpReply locked = HttpGetFrom("127.0.0.5", m_port, "/", {BasicAuthorization(kLogin, "x")});
    EXPECT_EQ(429, locked.status);
    ExpectFramingAndSniffingForbidden(locked);
}

TEST_F(WebServerTest, RepliesOnlyToHostsNamingThisMachine) {
    const std::string session = Login();
    const std::string port = std::to_string(m_port);
    const std::string name = ThisHostName();
    std::vector<std::pair<std::string, bool>> hosts = {
        {"127.0.0.1:" + port, true},
        {"localhost:" + port, true},
        {"LocalHost:" + port, true},
        {name + ":" + port, true},
        {name + ".local:" + port, true},
        {"evil.example:" + port, false},
        {"evil.example", false},
        {"localhost.evil.example:" + port, false},
        {name + ".evil.example:" + port, false},
        {"127.0.0.1", false},  // the site is not on port 80
        {"127.0.0.1:1", false},
        {"127.0.0.1:" + port + ":" + port, false},
        {"127.0.0.1:" + port + "@evil.example", false},
        {"127.1:" + port, false},
        {"[127.0.0.1]:" + port, false},
        {"[::1:" + port, false},
        {"", false},
    };
    for (const int family : {AF_INET, AF_INET6}) {
        const std::string address = NetworkAddress(family);
        if (!address.empty()) {
            hosts.emplace_back(address + ":" + port, true);
        }
    }
    if (utils::CUniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)); probe.IsValid()) {
        sockaddr_in6 loopback{};
        loopback.sin6_family = AF_INET6;
        loopback.sin6_addr = in6addr_loopback;
        if (::bind(probe.Get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0) {
            hosts.emplace_back("[::1]:" + port, true);
        }
    }
    for (const auto& [host, own] : hosts) {
        SCOPED_TRACE("Host: " + host);
        const std::string hostLine = "Host: " + host;
        // The page's own origin, as a browser on that name would send it.
        const std::string origin = "Origin: http://" + host;
        const int status = own ? 200 : 403;
        EXPECT_EQ(status, Get("/query_status", {hostLine}).status);
        EXPECT_EQ(status, Get("/index.html", {hostLine, "Cookie: session=" + session}).status);
        EXPECT_EQ(status, Get("/ajax_get_defaults",
                              {hostLine, origin, kFromPages, "Cookie: session=" + session})
                              .status);
    }

    // A rebinding page can neither switch media sync off nor log in.
    const HttpReply switched =
        Get("/ajax_mediasync_control?SetMediaSyncEnabled=x",
            {"Host: evil.example:" + port, "Origin: http://evil.example:" + port, kFromPages,
             "Cookie: session=" + session});
    EXPECT_EQ(403, switched.status);
    EXPECT_NE(0, CServerCore::Instance()->GetServiceConfig().enable);
    const HttpReply login =
        Get("/", {"Host: evil.example:" + port, BasicAuthorization(kLogin, kPassword)});
    EXPECT_EQ(403, login.status);
    EXPECT_TRUE(login.SessionCookie().empty());
}

}  // namespace
