#pragma once
// Shared helpers of the cipher-primitive tests: hexadecimal vectors, a
// seeded random source, and OpenSSL as an independent oracle for random
// keys and blocks. OpenSSL is used by the tests only, never by the library.

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/TextHelpers.h"

namespace crypttest {

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        const int v = HexDigitValue(c);
        if (v < 0) {
            continue;  // spaces group the digits in the published vectors
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const unsigned char* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

inline std::string ToHex(const Bytes& data) {
    return ToHex(data.data(), data.size());
}

inline Bytes RandomBytes(std::mt19937& rng, size_t size) {
    Bytes out(size);
    for (auto& b : out) {
        b = static_cast<unsigned char>(rng());
    }
    return out;
}

// Loads the providers once: the default one for AES and the digests, the
// legacy one for Blowfish, CAST-128, DES and RIPEMD-160. Returns whether the
// legacy provider is there.
// The handles are released at exit (before OpenSSL's own clean-up, which
// was registered earlier), so leak checkers see nothing held.
inline bool LegacyProviderAvailable() {
    struct Providers {
        OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ~Providers() {
            if (legacy != nullptr) {
                OSSL_PROVIDER_unload(legacy);
            }
            if (standard != nullptr) {
                OSSL_PROVIDER_unload(standard);
            }
        }
    };
    static const Providers providers;
    return providers.legacy != nullptr;
}

// One block through OpenSSL in ECB mode without padding; empty when the
// cipher cannot be fetched or set up.
inline Bytes OpenSslEcb(const char* cipherName, const Bytes& key, const Bytes& block, bool encrypt) {
    LegacyProviderAvailable();
    Bytes out;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cipherName, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher != nullptr && ctx != nullptr &&
        EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
        EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, -1, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1) {
        out.resize(block.size() + 32);
        int len = 0;
        int finalLen = 0;
        if (EVP_CipherUpdate(ctx, out.data(), &len, block.data(), static_cast<int>(block.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + len, &finalLen) == 1) {
            out.resize(static_cast<size_t>(len + finalLen));
        } else {
            out.clear();
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// The digest of `data` through OpenSSL; empty when it cannot be fetched.
inline Bytes OpenSslDigest(const char* digestName, const Bytes& data) {
    LegacyProviderAvailable();
    Bytes out;
    EVP_MD* md = EVP_MD_fetch(nullptr, digestName, nullptr);
    if (md != nullptr) {
        out.resize(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) == 1) {
            out.resize(len);
        } else {
            out.clear();
        }
    }
    EVP_MD_free(md);
    return out;
}

}  // namespace crypttest
