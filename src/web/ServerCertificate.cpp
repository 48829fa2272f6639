/*
 * Loads a certificate, its private key and its chain from one PEM file into an OpenSSL server
 * context. The key's password reaches OpenSSL through ssl_password_callback, and the context
 * points at the caller's password only while the load runs. OpenSSL's error queue is cleared
 * around each step, so one failure never shows up in a later report. CheckCertificate runs the
 * same load on a throwaway context and answers with the chain's result.
 */
#include "web/ServerCertificate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The oldest OpenSSL error queued by the calls above, then the queue
// cleared, so one failure never shows in the next report.
std::string TakeOpenSslError() {
    // ERR_get_error returns the earliest queued error, and the clear then drops the rest.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "no detail";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

int ssl_password_callback(char* buffer, int size, int /*rwflag*/, void* userdata) {
    // With no buffer there is no room even for the NUL.
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const char* password = static_cast<const char*>(userdata);
    if (password == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // The copy is cut to size - 1 so the NUL fits; a 10-byte password with size 8 copies 7 bytes
    // and returns 7.
    const size_t length = std::min(std::strlen(password), static_cast<size_t>(size - 1));
    std::memcpy(buffer, password, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

bool LoadServerCertificate(SSL_CTX* context, const std::string& path, const std::string& password,
                           std::string& error, bool& chainLoaded) {
    // This is set to false first, so every failure path leaves it false.
    chainLoaded = false;
    // Errors queued earlier would otherwise be reported as this load's reason.
    ERR_clear_error();
    // The password is needed only while the key is read; the callback's
    // pointer is cleared again before the text it points to can go away.
    SSL_CTX_set_default_passwd_cb(context, ssl_password_callback);
    SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char*>(password.c_str()));
    bool loaded = false;
    if (SSL_CTX_use_certificate_file(context, path.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "the certificate cannot be read from " + path + " (" + TakeOpenSslError() + ")";
    } else if (SSL_CTX_use_PrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "the private key in " + path +
                " cannot be read: wrong key password, or no matching key (" + TakeOpenSslError() +
                ")";
    } else {
        loaded = true;
        // The chain is read only after the key has loaded; a chain failure does not undo `loaded`,
        // and its errors are dropped.
        chainLoaded = SSL_CTX_use_certificate_chain_file(context, path.c_str()) == 1;
        ERR_clear_error();
    }
    // From here on the context holds no pointer into `password`.
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    return loaded;
}

int CheckCertificate(std::string path, std::string password) {
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    // The unique_ptr frees the context on every return below.
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        ERR_clear_error();
        return 0;
    }
    std::string error;
    bool chainLoaded = false;
    if (!LoadServerCertificate(context.get(), path, password, error, chainLoaded)) {
        return 0;
    }
    // Returns 1 only when the certificate, the key and the chain all loaded.
    return chainLoaded ? 1 : 0;
}
