#pragma once
// The site's TLS certificate: one PEM file holding the certificate, its
// private key (protected by a password or not) and the rest of its chain.
// Loading it is shared by the server's start and the certificate check
// offered to the rest of the system.

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

// OpenSSL's key-password callback: copies the text at `userdata` into
// `buffer` (at most size - 1 bytes, then a NUL in the last byte used) and
// returns its length; 0 for no text.
int ssl_password_callback(char* buffer, int size, int rwflag, void* userdata);

// Loads the certificate and then the private key from `path` into `context`,
// the key unlocked with `password`, then the certificate chain from the same
// file. False when the certificate or the key cannot be loaded (missing
// file, not PEM, wrong password, key of another certificate), with the
// reason in `error` (never the password). `chainLoaded` tells whether the
// chain loaded; a start does not depend on it.
bool LoadServerCertificate(SSL_CTX* context, const std::string& path, const std::string& password,
                           std::string& error, bool& chainLoaded);

// 1 when `path` can serve as the site's certificate with `password`
// (certificate, key and chain all load), else 0.
int CheckCertificate(std::string path, std::string password);
