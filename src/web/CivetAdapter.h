#pragma once
// Where CivetWeb 1.15 does differently from the HTTP library the web server
// was first written for, kept in one place: request headers are matched
// without regard to case, a cookie is read out of the "Cookie" header
// text, the TLS set-up (the key password, the certificate chain) is done in
// CivetWeb's init_ssl callback, TLS must be switched on once per process,
// and a file is sent with extra header lines through mg_send_mime_file2.

#include <civetweb.h>

#include <optional>
#include <string>

namespace civet {

// The value of the first request header named `name` (any case); empty
// when there is none.
std::string RequestHeader(const mg_connection* connection, const char* name);

// The value of cookie `name`; nullopt when there is no such cookie or its
// value is longer than `maxLength`.
std::optional<std::string> RequestCookie(const mg_connection* connection, const char* name,
                                         size_t maxLength);

// Switches on CivetWeb and its TLS support the first time it is called;
// true when TLS is available to later starts.
bool InitializeLibrary();

// What the init_ssl callback needs, handed to it as the start's user data.
struct TlsSetup {
    std::string certificatePath;
    std::string certificatePassword;
    // Why the set-up failed; empty while it has not.
    std::string error;
};

// The init_ssl callback: sets the site's TLS versions and suites
// (TlsPolicy.h), then loads the certificate, its key (with the password)
// and its chain into CivetWeb's context. 1 (done) or -1 (the start fails;
// the reason is in the TlsSetup).
int InitSsl(void* sslContext, void* tlsSetup);

// Sends the file at `path` (already checked by the caller) with its
// headers, `extraHeaders` (whole "Name: value\r\n" lines, or empty) among
// them.
void SendFile(mg_connection* connection, const std::string& path,
              const std::string& extraHeaders);

// Writes `length` bytes; false when the peer has gone.
bool Write(mg_connection* connection, const char* data, size_t length);

}  // namespace civet
