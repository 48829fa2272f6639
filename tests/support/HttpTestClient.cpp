/*
 * Sends one HTTP GET per connection to loopback and returns what came back. SendRequest makes the
 * socket, binds it to a source address when one is given and connects. It writes the request
 * either in plain text or through OpenSSL, then reads until the server closes, an error occurs or
 * the deadline passes. ParseReply then splits the raw bytes into status, reason, lower-cased
 * headers and body. HttpGet and HttpGetFrom only choose the source address and whether TLS is
 * used.
 */
#include "support/HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>

#include "foundation/Base64.h"
#include "foundation/UniqueFd.h"
#include "support/Deadline.h"
#include "support/LoopbackSockets.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Leaves status 0 and body empty unless the reply begins "HTTP/1.1 " and holds a blank line ending
// the head; raw is kept either way.
void ParseReply(HttpReply& reply) {
    const size_t headEnd = reply.raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || reply.raw.compare(0, 9, "HTTP/1.1 ") != 0) {
        return;
    }
    const std::string head = reply.raw.substr(0, headEnd);
    reply.body = reply.raw.substr(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK": the code begins after the 9-character prefix, a space follows at 12, and
    // the reason starts at 13.
    reply.status = std::atoi(statusLine.c_str() + 9);
    reply.reason = statusLine.size() > 13 ? statusLine.substr(13) : std::string();
    // Walks the header lines after the status line; the last one has no line end, so lineEnd
    // becomes npos and the loop stops after it.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                                   : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        size_t valueStart = colon + 1;
        // Only spaces after the colon are skipped; tabs and trailing blanks stay in the value.
        while (valueStart < line.size() && line[valueStart] == ' ') {
            ++valueStart;
        }
        reply.headers[name] = line.substr(valueStart);
    }
}

HttpReply SendRequest(const std::string& sourceAddress, uint16_t port, const std::string& target,
                  const std::vector<std::string>& headers, bool tls, int timeoutMs) {
    HttpReply reply;
    // One deadline for the whole request, scaled for the build; only the waits for reply bytes are
    // bounded by it.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(DeadlineMs(timeoutMs));
    utils::CUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding before connect makes the server see `sourceAddress` as the peer; a bad address or a
    // failed bind returns status 0.
    if (!sourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) != 1 ||
            ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            return reply;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket.IsValid() ||
        ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return reply;
    }
    const int on = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::string request = "GET " + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    // The Host check is a case-sensitive prefix match, so a "host:" line still gets the default
    // Host header added.
    for (const std::string& header : headers) {
        hasHost = hasHost || header.compare(0, 5, "Host:") == 0;
    }
    if (!hasHost) {
        request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }
    for (const std::string& header : headers) {
        request += header + "\r\n";
    }
    request += "\r\n";

    std::unique_ptr<SSL_CTX, SslCtxFree> context;
    std::unique_ptr<SSL, SslFree> ssl;
    if (tls) {
        // No verification is configured, so the handshake accepts whatever certificate the test
        // server presents.
        context.reset(SSL_CTX_new(TLS_client_method()));
        ssl.reset(context ? SSL_new(context.get()) : nullptr);
        if (!ssl || SSL_set_fd(ssl.get(), socket.Get()) != 1 || SSL_connect(ssl.get()) != 1) {
            return reply;
        }
        if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
            return reply;
        }
    } else if (::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
               static_cast<ssize_t>(request.size())) {
        return reply;
    }

    char buffer[16384];
    for (;;) {
        // Bytes OpenSSL has already decrypted do not show on the socket, so polling first could
        // stall until the deadline while the data sits ready.
        if ((!tls || SSL_pending(ssl.get()) == 0) && !WaitReadable(socket.Get(), deadline)) {
            break;
        }
        const int n = tls ? SSL_read(ssl.get(), buffer, sizeof buffer)
                          : static_cast<int>(::recv(socket.Get(), buffer, sizeof buffer, 0));
        // Zero or less means closed or failed; either ends the reply, since one connection carries
        // one request.
        if (n <= 0) {
            break;
        }
        reply.raw.append(buffer, static_cast<size_t>(n));
    }
    // Parsed even after a time-out, so a partial reply may still yield a status.
    ParseReply(reply);
    return reply;
}

}  // namespace

// "session=abc; Path=/" gives "abc". Only the last Set-Cookie header is kept, so an earlier
// session cookie in the same reply is not seen.
std::string HttpReply::SessionCookie() const {
    const auto found = headers.find("set-cookie");
    if (found == headers.end() || found->second.compare(0, 8, "session=") != 0) {
        return std::string();
    }
    const size_t end = found->second.find(';');
    return found->second.substr(8, end == std::string::npos ? std::string::npos : end - 8);
}

HttpReply HttpGet(uint16_t port, const std::string& target, const std::vector<std::string>& headers,
                  bool tls, int timeoutMs) {
    return SendRequest(std::string(), port, target, headers, tls, timeoutMs);
}

HttpReply HttpGetFrom(const std::string& sourceAddress, uint16_t port, const std::string& target,
                      const std::vector<std::string>& headers, int timeoutMs) {
    return SendRequest(sourceAddress, port, target, headers, false, timeoutMs);
}

std::string BasicAuthorization(const std::string& name, const std::string& password) {
    const std::string text = name + ":" + password;
    char* encoded = nullptr;
    if (!Base64Encode(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()), &encoded)) {
        // Returns the header without a value when encoding fails, so the server sees malformed
        // credentials rather than none.
        return "Authorization: Basic";
    }
    const std::string header = std::string("Authorization: Basic ") + encoded;
    Base64FreeBuffer(encoded);
    return header;
}

}  // namespace test_support
