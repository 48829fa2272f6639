#pragma once
// A small HTTP/1.1 client for tests of the web site: one request per
// connection to 127.0.0.1, sent exactly as given (no encoding, no
// normalising of the path, any header spelling), the reply read until the
// server closes. With TLS it speaks through OpenSSL without checking the
// server's certificate (the tests make their own). A request waits at most
// DeadlineMs(`timeoutMs`) in all (a plain build's bound, scaled:
// support/Deadline.h).
//
//     test_support::HttpReply reply = test_support::HttpGet(port, "/query_status");
//     EXPECT_EQ(200, reply.status);
//
// Stateless; any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct HttpReply {
    // 0 when no status line came (refused, closed, time-out).
    int status = 0;
    // The status line's text after the code ("OK").
    std::string reason;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;
    // Everything received, head and body.
    std::string raw;

    // The value of the "session" cookie set by the reply; empty for none.
    std::string SessionCookie() const;
};

// Sends "GET <target> HTTP/1.1", a "Host: 127.0.0.1:<port>" header unless
// `headers` holds a line beginning with "Host:", then `headers` (each a
// whole "Name: value" line without its line end).
HttpReply HttpGet(uint16_t port, const std::string& target,
                  const std::vector<std::string>& headers = {}, bool tls = false,
                  int timeoutMs = 5000);

// The same from the local address `sourceAddress` ("127.0.3.7"), standing
// for another host of the network; status 0 when it cannot be bound.
HttpReply HttpGetFrom(const std::string& sourceAddress, uint16_t port, const std::string& target,
                      const std::vector<std::string>& headers = {}, int timeoutMs = 5000);

// "Authorization: Basic " and the Base64 of `name` ':' `password`.
std::string BasicAuthorization(const std::string& name, const std::string& password);

}  // namespace test_support
