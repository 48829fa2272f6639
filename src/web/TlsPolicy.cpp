#include "web/TlsPolicy.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

const char* const kSiteTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

bool ApplySiteTlsPolicy(SSL_CTX* context, std::string& error) {
    ERR_clear_error();
    // No upper bound: TLS 1.3 and whatever OpenSSL adds later.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        error = "TLS 1.2 could not be made the oldest version offered";
        ERR_clear_error();
        return false;
    }
    // Only TLS 1.2 and older read this list; TLS 1.3 keeps OpenSSL's
    // default suites.
    if (SSL_CTX_set_cipher_list(context, kSiteTls12Ciphers) != 1) {
        error = "OpenSSL knows none of the TLS 1.2 suites offered";
        ERR_clear_error();
        return false;
    }
    return true;
}
