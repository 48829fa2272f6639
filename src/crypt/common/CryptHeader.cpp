/*
 * Creates and opens a 512-byte password header. The salt sits at the start, and bytes 64 to 511
 * are encrypted as one unit under a key derived from the password and salt. The plaintext holds a
 * CRC at 64, a magic value at 68, two 16-bit versions at 72 and 74, and the master key material at
 * 80 to 335, which keys the context handed back. Opening tries each hash, algorithm and mode until
 * a decryption yields the magic value and a matching CRC.
 */
#include "crypt/common/CryptHeader.h"

#include <cstring>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CryptApi.h"
#include "crypt/common/Pkcs5.h"
#include "crypt/common/RandomPool.h"
#include "crypt/common/SecureWipe.h"
#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/Crc.h"

namespace {

constexpr size_t kEncryptedOffset = 64;
constexpr size_t kEncryptedLength = kCryptHeaderSize - kEncryptedOffset;  // 448
constexpr size_t kCrcOffset = 64;
constexpr size_t kMagicOffset = 68;
constexpr size_t kVersionOffset = 72;
constexpr size_t kReaderVersionOffset = 74;
constexpr size_t kKeyAreaOffset = 80;
constexpr size_t kKeyAreaSize = 256;  // bytes 80..335
constexpr uint32_t kMagic = 0x54525545;
constexpr uint16_t kFormatVersion = 1;
constexpr uint16_t kReaderVersion = 256;
// A weak master key is redrawn; with fresh system randomness a weak draw is
// already rare (below one in 10^4 for 8-byte blocks), so a long streak
// means the generator is broken.
constexpr int kMaxMasterKeyDraws = 64;

void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Size of the master (and header) key material of `ea` in `mode`, and where
// in it the secondary key starts.
size_t KeyMaterialSize(int ea, int mode) {
    const size_t keySize = static_cast<size_t>(EAGetKeySize(ea));
    return mode == kModeXts ? 2 * keySize : keySize + kCryptSecondaryKeySize;
}

size_t SecondaryKeyOffset(int ea, int mode) {
    return mode == kModeXts ? static_cast<size_t>(EAGetKeySize(ea)) : 0;
}

bool DeriveHeaderKey(int hashId, const char* password, int passwordLength, const uint8_t* salt,
                     uint8_t* key /* kDirectKeyMaterialSize */) {
    // The buffer is cleared first, so bytes past what the derivation writes are zero rather than
    // left over from an earlier hash in OpenCryptHeader's loop.
    std::memset(key, 0, kDirectKeyMaterialSize);
    return DeriveKeyForHash(hashId, password, passwordLength, reinterpret_cast<const char*>(salt),
                            static_cast<int>(CRYPTAPI_SALT_SIZE), reinterpret_cast<char*>(key),
                            GetMaxPkcs5OutSize());
}

bool IsValidDecryptedHeader(const uint8_t* header) {
    // Both the magic value and the CRC over the 256-byte key area must match.
    return LoadLe32(header + kMagicOffset) == kMagic &&
           LoadLe32(header + kCrcOffset) == cryptcrc32(header + kKeyAreaOffset, kKeyAreaSize);
}

// Holds the buffers of one header operation and wipes them when it ends.
struct HeaderWork {
    uint8_t headerKey[kDirectKeyMaterialSize] = {};
    uint8_t keyArea[kDirectKeyMaterialSize] = {};
    uint8_t candidate[kCryptHeaderSize] = {};

    HeaderWork() = default;
    HeaderWork(const HeaderWork&) = delete;
    HeaderWork& operator=(const HeaderWork&) = delete;
    // Runs on every return of the header functions, early error returns included.
    ~HeaderWork() {
        SecureWipeObject(headerKey);
        SecureWipeObject(keyArea);
        SecureWipeObject(candidate);
    }
};

}  // namespace

// A key counts as weak when its bits, read most significant first across the bytes, contain a run
// of 24 equal bits. It is also weak when it has too few ones or zeros: fewer than 39 for 16 bytes,
// fewer than 15 for any other length. Example: an 8-byte key with 14 one bits is weak. An n of 0
// or less is never weak.
bool DetectWeakSecondaryKey(const uint8_t* key, int n) {
    if (n <= 0) {
        return false;
    }
    int ones = 0;
    int run = 0;
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const int value = (key[i] >> bit) & 1;
            ones += value;
            run = (value == previous) ? run + 1 : 1;
            previous = value;
            if (run >= 24) {
                return true;
            }
        }
    }
    const int zeros = 8 * n - ones;
    const int threshold = n == 16 ? 39 : 15;
    return ones < threshold || zeros < threshold;
}

int CreateCryptHeader(const CryptGuid& algorithm, const CryptGuid& hash, int mode, const char* password,
                      int passwordLength, uint8_t* header, CRYPTO_INFO_t** context) {
    *context = nullptr;
    const int hashId = GetPkcsByGuid(hash);
    const int ea = GetEaByGuid(algorithm);
    if (hashId == 0 || ea == 0) {
        return kCryptUnknownId;
    }
    if (!EAIsModeSupported(ea, mode)) {
        return kCryptBadParameter;
    }

    // A salt already in the header (any nonzero byte) is kept; an all-zero salt is replaced from
    // the random pool.
    bool zeroSalt = true;
    for (size_t i = 0; i < CRYPTAPI_SALT_SIZE; ++i) {
        zeroSalt = zeroSalt && header[i] == 0;
    }
    if (zeroSalt && CryptApiRandGetBytes(header, CRYPTAPI_SALT_SIZE, 0) != 1) {
        return kCryptNoRandom;
    }
    // Clears the CRC, magic, version and key-area bytes before they are filled.
    std::memset(header + kEncryptedOffset, 0, kKeyAreaOffset + kKeyAreaSize - kEncryptedOffset);

    HeaderWork work;
    const size_t masterSize = KeyMaterialSize(ea, mode);
    const size_t secondaryOffset = SecondaryKeyOffset(ea, mode);
    const int blockSize = EAGetBlockSize(ea);
    bool drawn = false;
    // Only the secondary key, one block long at its offset, is tested for weakness.
    for (int draw = 0; draw < kMaxMasterKeyDraws && !drawn; ++draw) {
        if (CryptApiRandGetBytes(work.keyArea, masterSize, 0) != 1) {
            return kCryptNoRandom;
        }
        drawn = !DetectWeakSecondaryKey(work.keyArea + secondaryOffset, blockSize);
    }
    if (!drawn) {
        return kCryptNoRandom;
    }
    // All 256 bytes are copied; past masterSize the zero-initialised work area supplies zeros.
    std::memcpy(header + kKeyAreaOffset, work.keyArea, kKeyAreaSize);

    if (!DeriveHeaderKey(hashId, password, passwordLength, header, work.headerKey)) {
        return kCryptUnknownId;
    }
    StoreLe32(header + kMagicOffset, kMagic);
    StoreLe16(header + kVersionOffset, kFormatVersion);
    StoreLe16(header + kReaderVersionOffset, kReaderVersion);
    std::memset(header + kReaderVersionOffset + 2, 0, 4);
    // The CRC covers the plaintext key area and is then encrypted along with it.
    StoreLe32(header + kCrcOffset, cryptcrc32(header + kKeyAreaOffset, kKeyAreaSize));

    CRYPTO_INFO_t* headerContext = nullptr;
    const int keyed = CryptKeyContext(ea, mode, work.headerKey, &headerContext);
    if (keyed > kCryptWeakKey) {
        SecureWipe(header + kEncryptedOffset, kEncryptedLength);  // never leave the master key in clear
        return keyed;
    }
    // One 512-byte unit covering the 448 encrypted bytes, numbered 0; OpenCryptHeader decrypts
    // with the same parameters.
    CryptApiEncryptBuffer(header + kEncryptedOffset, kEncryptedLength, kCryptHeaderSize, 0, kCryptFlagUnits,
                          headerContext);
    CryptApiClose(headerContext);
    return CryptKeyContext(ea, mode, work.keyArea, context);
}

int OpenCryptHeader(CryptGuid* algorithm, CryptGuid* hash, int* mode, const char* password, int passwordLength,
                    uint8_t* header, CRYPTO_INFO_t** context) {
    *context = nullptr;
    int result = kCryptNoValidHeader;
    HeaderWork work;
    // Candidates are tried by hash, then algorithm, then mode, and the first that validates wins;
    // a failed derivation or keying only skips that candidate.
    for (int hashId = kHashRipemd160; hashId <= kHashWhirlpool; ++hashId) {
        if (!DeriveHeaderKey(hashId, password, passwordLength, header, work.headerKey)) {
            continue;
        }
        for (int ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
            for (int candidateMode = EAGetFirstMode(ea); candidateMode != 0;
                 candidateMode = EAGetNextMode(ea, candidateMode)) {
                CRYPTO_INFO_t* scratch = nullptr;
                if (CryptKeyContext(ea, candidateMode, work.headerKey, &scratch) > kCryptWeakKey) {
                    continue;
                }
                std::memcpy(work.candidate, header, kCryptHeaderSize);
                CryptApiDecryptBuffer(work.candidate + kEncryptedOffset, kEncryptedLength, kCryptHeaderSize, 0,
                                      kCryptFlagUnits, scratch);
                CryptApiClose(scratch);
                if (!IsValidDecryptedHeader(work.candidate)) {
                    continue;
                }
                // A valid header that needs a newer reader ends this algorithm's modes;
                // kCryptHeaderTooNew is returned only if no later candidate opens.
                if (LoadLe16(work.candidate + kReaderVersionOffset) > kReaderVersion) {
                    result = kCryptHeaderTooNew;
                    break;  // on with the next algorithm
                }
                std::memcpy(work.keyArea, work.candidate + kKeyAreaOffset, kKeyAreaSize);
                const int keyed = CryptKeyContext(ea, candidateMode, work.keyArea, context);
                if (keyed > kCryptWeakKey) {
                    return keyed;
                }
                // The caller's header is overwritten with the decrypted copy only after the result
                // context is keyed.
                std::memcpy(header, work.candidate, kCryptHeaderSize);
                *algorithm = EncryptionAlgorithms[ea].Guid;
                *hash = hashId == kHashRipemd160 ? Ripemd160Guid : hashId == kHashSha1 ? Sha1Guid : WhirlPoolGuid;
                *mode = candidateMode;
                return keyed;
            }
        }
    }
    return result;
}
