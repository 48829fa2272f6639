/*
 * Implements the flat interface. Opening hands the password path to the header functions; the
 * direct path checks the algorithm and mode and then keys a fresh heap context through
 * CryptKeyContext. Encryption and decryption split a buffer into numbered units and pass each
 * unit, with the context, to the mode layer. A context is wiped and freed on close, and also on
 * any failure after it was allocated, so a caller holds either a keyed context or null.
 */
#include "crypt/common/CryptApi.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CryptHeader.h"
#include "crypt/common/Modes.h"
#include "crypt/common/SecureWipe.h"

namespace {

constexpr int kMaxPasswordLength = 64;
constexpr unsigned kDefaultUnitSize = 512;

// The context is the one object of the library that manages its own life:
// CryptKeyContext allocates it, CryptApiClose (or a failing open) frees it.
CRYPTO_INFO_t* AllocateContext() {
    return new (std::nothrow) CRYPTO_INFO_t();  // value-initialised: all zero
}

void ProcessBuffer(bool encrypt, void* buffer, unsigned length, unsigned unitSize, unsigned firstUnit,
                   unsigned flags, const CRYPTO_INFO_t* context) {
    if (buffer == nullptr || context == nullptr) {
        return;
    }
    const unsigned blockSize = static_cast<unsigned>(EAGetBlockSize(context->ea));
    if (blockSize == 0) {
        return;
    }
    uint8_t* data = static_cast<uint8_t*>(buffer);
    // A unit size smaller than one block falls back to 512, and only the largest whole number of
    // blocks in a unit is processed. Example: a unit size of 100 with 16-byte blocks processes 96
    // bytes per unit.
    const unsigned unit = unitSize >= blockSize ? unitSize : kDefaultUnitSize;
    const unsigned processed = unit - unit % blockSize;
    auto chunk = [&](uint8_t* at, unsigned chunkLength, uint32_t unitNumber) {
        if (encrypt) {
            EncryptBufferInternal(at, chunkLength, processed, unitNumber, flags, context);
        } else {
            DecryptBufferInternal(at, chunkLength, processed, unitNumber, flags, context);
        }
    };
    // With the units flag, the whole-block part of the buffer is walked in steps of the processed
    // size, and the last chunk may be shorter. Example: 1000 bytes, unit 512 and block 16 give
    // chunks of 512 and 480 bytes, numbered firstUnit and firstUnit+1, and the last 8 bytes stay
    // untouched.
    if (flags & kCryptFlagUnits) {
        if (length < blockSize) {
            return;
        }
        const unsigned whole = length - length % blockSize;
        uint32_t unitNumber = firstUnit;
        for (unsigned offset = 0; offset < whole; offset += processed, ++unitNumber) {
            chunk(data + offset, std::min(processed, whole - offset), unitNumber);
        }
        return;
    }
    // Without the flag, a trailing partial unit is skipped: 1000 bytes in 512-byte units processes
    // only the first unit.
    const unsigned units = length / unit;
    for (unsigned k = 0; k < units; ++k) {
        chunk(data + static_cast<size_t>(k) * unit, processed, firstUnit + k);
    }
}

}  // namespace

int CryptKeyContext(int ea, int mode, const uint8_t* keyMaterial, CRYPTO_INFO_t** context) {
    *context = nullptr;
    CRYPTO_INFO_t* info = AllocateContext();
    if (info == nullptr) {
        return kCryptNoMemory;
    }
    info->ea = ea;
    info->mode = mode;

    // Working on a local copy lets the material be wiped on every exit. For modes other than XTS,
    // the first kCryptSecondaryKeySize bytes become the secondary key and the cipher keys follow
    // them.
    uint8_t material[kDirectKeyMaterialSize];
    std::memcpy(material, keyMaterial, sizeof(material));
    const size_t keySize = static_cast<size_t>(EAGetKeySize(ea));
    const uint8_t* cipherKeys = material;
    if (mode != kModeXts) {
        std::memcpy(info->secondaryKey, material, kCryptSecondaryKeySize);
        cipherKeys = material + kCryptSecondaryKeySize;
    }
    const int result = EAInit(ea, cipherKeys, info->keySchedule);
    // Codes above kCryptWeakKey are failures; a weak key keeps the context and is returned at the
    // end.
    if (result > kCryptWeakKey) {
        SecureWipeObject(material);
        CryptApiClose(info);
        return result;
    }
    // In XTS the tweak keys follow the cipher keys in the material.
    if (mode == kModeXts) {
        std::memcpy(info->secondaryKey, material + keySize, keySize);
    }
    SecureWipeObject(material);
    // EAInitMode reads the secondary key, so it must run after that key is copied.
    if (EAInitMode(info) == 0) {
        CryptApiClose(info);
        return kCryptModeFailed;
    }
    *context = info;
    return result;
}

int CryptApiOpen(CryptGuid* algorithm, CryptGuid* hash, int* mode, const char* password, int passwordLength,
                 uint8_t* key, CRYPTO_INFO_t** context) {
    if (context == nullptr) {
        return kCryptBadParameter;
    }
    *context = nullptr;
    if (algorithm == nullptr || mode == nullptr || key == nullptr || *mode < 0 || *mode > kModeXts) {
        return kCryptBadParameter;
    }
    if (password != nullptr) {
        if (hash == nullptr || passwordLength < 1 || passwordLength > kMaxPasswordLength) {
            return kCryptBadParameter;
        }
        if (*mode == 0) {
            return OpenCryptHeader(algorithm, hash, mode, password, passwordLength, key, context);
        }
        return CreateCryptHeader(*algorithm, *hash, *mode, password, passwordLength, key, context);
    }
    // Mode 0 means open-an-existing-header, which only the password path accepts.
    if (passwordLength != 0 || *mode == 0) {
        return kCryptBadParameter;
    }
    const int ea = GetEaByGuid(*algorithm);
    if (ea == 0) {
        return kCryptUnknownId;
    }
    // A mode outside the algorithm's list would run, for instance, XTS over
    // an 8-byte block; it is refused rather than left to misbehave.
    if (!EAIsModeSupported(ea, *mode)) {
        return kCryptBadParameter;
    }
    return CryptKeyContext(ea, *mode, key, context);
}

void CryptApiClose(CRYPTO_INFO_t* context) {
    if (context == nullptr) {
        return;
    }
    // The context is wiped before delete, so no key survives in freed memory.
    SecureWipe(context, sizeof(*context));
    delete context;
}

void CryptApiEncryptBuffer(void* buffer, unsigned length, unsigned unitSize, unsigned firstUnit, unsigned flags,
                           CRYPTO_INFO_t* context) {
    ProcessBuffer(true, buffer, length, unitSize, firstUnit, flags, context);
}

void CryptApiDecryptBuffer(void* buffer, unsigned length, unsigned unitSize, unsigned firstUnit, unsigned flags,
                           CRYPTO_INFO_t* context) {
    ProcessBuffer(false, buffer, length, unitSize, firstUnit, flags, context);
}
