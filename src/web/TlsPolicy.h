#pragma once
// What the TLS site offers: TLS 1.2 and 1.3 only, and only forward-secret
// suites, in the style of the widely used "intermediate" server
// configuration: for TLS 1.2 ECDHE key exchange with AES-GCM or
// ChaCha20-Poly1305 (ECDSA or RSA certificates), for TLS 1.3 OpenSSL's
// defaults (all of which are forward-secret AEAD suites). OpenSSL's own
// default list would also take plain-RSA key exchange and CBC-SHA1 suites.

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

// The TLS 1.2 suites offered, in OpenSSL's names, strongest first.
extern const char* const kSiteTls12Ciphers;

// Sets the protocol versions and the suites on the site's server context.
// False when OpenSSL refused one of them, with the reason in `error`.
bool ApplySiteTlsPolicy(SSL_CTX* context, std::string& error);
