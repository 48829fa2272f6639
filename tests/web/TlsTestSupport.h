#pragma once
// Certificates the TLS tests make for themselves: a self-signed EC (or RSA)
// certificate for 127.0.0.1 and its private key, written into one PEM file
// with the key encrypted under a password (or in the clear), optionally
// without the key.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

namespace web_test {

struct PemFileOptions {
    // Empty: the key is written unencrypted.
    std::string keyPassword = "key secret";
    bool withKey = true;
    // An RSA key of 2048 bits instead of an EC one on P-256: only an RSA
    // certificate could serve plain-RSA key exchange.
    bool rsa = false;
};

// Writes the file; false when OpenSSL or the file failed.
inline bool WriteSelfSignedPem(const std::string& path, const PemFileOptions& options = {}) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        options.rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
        &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!key || !certificate) {
        return false;
    }
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        return false;
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!file || PEM_write_X509(file.get(), certificate.get()) != 1) {
        return false;
    }
    if (!options.withKey) {
        return true;
    }
    const bool encrypted = !options.keyPassword.empty();
    return PEM_write_PrivateKey(
               file.get(), key.get(), encrypted ? EVP_aes_256_cbc() : nullptr,
               encrypted ? reinterpret_cast<const unsigned char*>(options.keyPassword.data())
                         : nullptr,
               static_cast<int>(options.keyPassword.size()), nullptr, nullptr) == 1;
}

}  // namespace web_test
