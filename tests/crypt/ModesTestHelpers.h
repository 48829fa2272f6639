#pragma once
// Helpers of the cipher-library tests: hexadecimal vectors, a seeded random
// source, direct-key contexts held by a deleter, and OpenSSL EVP as an
// independent oracle. OpenSSL is used by the tests only.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CryptApi.h"
#include "PrimitiveTestHelpers.h"

namespace modestest {

// The byte and hexadecimal helpers are the primitive tests' own.
using crypttest::Bytes;
using crypttest::ToHex;

inline Bytes Hex(const std::string& text) { return crypttest::FromHex(text); }

inline Bytes Random(std::mt19937& rng, size_t size) { return crypttest::RandomBytes(rng, size); }

struct ContextCloser {
    void operator()(CRYPTO_INFO_t* context) const { CryptApiClose(context); }
};
using ContextPtr = std::unique_ptr<CRYPTO_INFO_t, ContextCloser>;

// Opens a direct-key context; `material` is padded with zeros to the 256
// bytes the library reads. The result code goes to `*result` when given.
inline ContextPtr OpenDirect(const CryptGuid& guid, int mode, Bytes material, int* result = nullptr) {
    material.resize(std::max<size_t>(material.size(), kDirectKeyMaterialSize), 0);
    CryptGuid algorithm = guid;
    int modeValue = mode;
    CRYPTO_INFO_t* context = nullptr;
    const int code = CryptApiOpen(&algorithm, nullptr, &modeValue, nullptr, 0, material.data(), &context);
    if (result != nullptr) {
        *result = code;
    }
    return ContextPtr(context);
}

// One EVP pass without padding; returns empty on any OpenSSL failure.
inline Bytes Evp(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 32);
    int written = 0;
    int tail = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                  encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

}  // namespace modestest
