#include "web/CivetAdapter.h"

#include <mutex>

#include "web/ServerCertificate.h"
#include "web/TlsPolicy.h"
#include "web/tls-compat/CivetwebTlsCompat.h"

namespace civet {

std::string RequestHeader(const mg_connection* connection, const char* name) {
    // CivetWeb compares header names without regard to case, as HTTP says.
    const char* value = mg_get_header(connection, name);
    return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> RequestCookie(const mg_connection* connection, const char* name,
                                         size_t maxLength) {
    const char* header = mg_get_header(connection, "Cookie");
    if (header == nullptr) {
        return std::nullopt;
    }
    std::string value(maxLength + 1, '\0');
    // -1: no such cookie; -2: longer than the buffer, which never matches.
    const int length = mg_get_cookie(header, name, &value[0], value.size());
    if (length < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<size_t>(length));
    return value;
}

bool InitializeLibrary() {
    static std::once_flag once;
    static bool tlsAvailable = false;
    std::call_once(once, [] {
        // Loaded before CivetWeb looks for OpenSSL (see tls-compat).
        (void)VortanCivetwebTlsCompat();
        const unsigned features = mg_init_library(MG_FEATURES_TLS);
        tlsAvailable = (features & MG_FEATURES_TLS) != 0;
    });
    return tlsAvailable;
}

int InitSsl(void* sslContext, void* tlsSetup) {
    auto* setup = static_cast<TlsSetup*>(tlsSetup);
    if (setup == nullptr || sslContext == nullptr) {
        return -1;
    }
    // This callback answers "done" for the whole set-up of the context, so
    // the versions and suites are set here, beside the certificate.
    if (!ApplySiteTlsPolicy(static_cast<SSL_CTX*>(sslContext), setup->error)) {
        return -1;
    }
    bool chainLoaded = false;
    if (!LoadServerCertificate(static_cast<SSL_CTX*>(sslContext), setup->certificatePath,
                               setup->certificatePassword, setup->error, chainLoaded)) {
        return -1;
    }
    // The chain is optional: a certificate signed directly by a trusted
    // root has none.
    return 1;
}

void SendFile(mg_connection* connection, const std::string& path,
              const std::string& extraHeaders) {
    mg_send_mime_file2(connection, path.c_str(), nullptr,
                       extraHeaders.empty() ? nullptr : extraHeaders.c_str());
}

bool Write(mg_connection* connection, const char* data, size_t length) {
    while (length > 0) {
        const int written = mg_write(connection, data, length);
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace civet
