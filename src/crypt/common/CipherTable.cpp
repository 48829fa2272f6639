/*
 * Maps each cipher id to its block, key and schedule sizes, and passes keying and single-block
 * work to that cipher's primitive. Every schedule is a byte area owned by the caller: CipherInit
 * fills it and the block calls later read it through the primitive's struct. AES keeps its
 * encryption schedule first and its decryption schedule straight after it, and Triple DES keeps
 * its three DES schedules in a row. The block calls need a schedule keyed by CipherInit for the
 * same id.
 */
#include "crypt/common/CipherTable.h"

#include "crypt/crypto/Aes.h"
#include "crypt/crypto/Blowfish.h"
#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/Cast.h"
#include "crypt/crypto/Des.h"
#include "crypt/crypto/Serpent.h"
#include "crypt/crypto/Twofish.h"

namespace {

constexpr int kAesScheduleBytes = 2 * 244;  // encryption then decryption schedule

// Each assert ties a row's schedule size to the primitive's struct, so a struct that no longer
// fits its slot stops the build instead of spilling into the next schedule area.
static_assert(sizeof(AesEncryptSchedule) + sizeof(AesDecryptSchedule) == kAesScheduleBytes, "AES slot");
static_assert(sizeof(BlowfishSchedule) == 4168, "Blowfish slot");
static_assert(sizeof(CastSchedule) <= 128, "CAST-128 slot");
static_assert(sizeof(DesSchedule) == 128, "DES slot");
static_assert(sizeof(SerpentSchedule) <= 560, "Serpent slot");
static_assert(sizeof(TwofishSchedule) <= 4304, "Twofish slot");

// Searched in this order; the row of id 0 ends it.
const Cipher kCiphers[] = {
    {kCipherAes256, "AES-256", 16, 32, kAesScheduleBytes},
    {kCipherAes192, "AES-192", 16, 24, kAesScheduleBytes},
    {kCipherAes128, "AES-128", 16, 16, kAesScheduleBytes},
    {kCipherBlowfish, "Blowfish", 8, 56, 4168},
    {kCipherCast, "CAST-128", 8, 16, 128},
    {kCipherDes, "DES", 8, 7, 128},
    {kCipherSerpent, "Serpent", 16, 32, 560},
    {kCipherTripleDes, "Triple DES", 8, 24, 3 * 128},
    {kCipherTwofish, "Twofish", 16, 32, 4304},
    {0, nullptr, 0, 0, 0},
};

// The schedules live in byte areas of the context; the primitives' types are
// plain structs of 32-bit words and the areas are aligned for them.
template <typename T>
T* As(uint8_t* schedule) {
    return reinterpret_cast<T*>(schedule);
}
template <typename T>
const T* As(const uint8_t* schedule) {
    return reinterpret_cast<const T*>(schedule);
}

// Schedule of Triple DES key part 0, 1 or 2, at part times sizeof(DesSchedule), the same offsets
// CipherInit writes.
const DesSchedule* DesPart(const uint8_t* schedule, int part) {
    return As<DesSchedule>(schedule + part * sizeof(DesSchedule));
}

// Equal when every byte matches with the parity bit (bit 0) ignored.
bool SameDesKey(const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 8; ++i) {
        if ((a[i] & 0xFE) != (b[i] & 0xFE)) {
            return false;
        }
    }
    return true;
}

// Single DES works on two 32-bit words, so the 8 bytes are read and written back as little-endian
// words; encrypt 1 enciphers and 0 deciphers.
void DesBlock(uint8_t* data, const uint8_t* schedule, int encrypt) {
    uint32_t words[2] = {LoadLe32(data), LoadLe32(data + 4)};
    des_encrypt(words, As<DesSchedule>(schedule), encrypt);
    StoreLe32(data, words[0]);
    StoreLe32(data + 4, words[1]);
}

}  // namespace

const Cipher* CipherGet(int id) {
    // The scan stops at the id-0 row, so id 0 itself is never found and yields null.
    for (const Cipher* c = kCiphers; c->Id != 0; ++c) {
        if (c->Id == id) {
            return c;
        }
    }
    return nullptr;
}

int CipherGetBlockSize(int id) {
    const Cipher* c = CipherGet(id);
    return c ? c->BlockSize : 0;
}

int CipherGetKeySize(int id) {
    const Cipher* c = CipherGet(id);
    return c ? c->KeySize : 0;
}

int CipherGetKeyScheduleSize(int id) {
    const Cipher* c = CipherGet(id);
    return c ? c->KeyScheduleSize : 0;
}

int CipherInit(int cipher, const uint8_t* key, uint8_t* schedule) {
    switch (cipher) {
    case kCipherAes256:
    case kCipherAes192:
    case kCipherAes128: {
        // The row's key size in bytes (32, 24 or 16) picks the AES variant; if either schedule
        // fails, the key counts as rejected.
        const int keySize = CipherGetKeySize(cipher);
        if (aes_encrypt_key(key, keySize, As<AesEncryptSchedule>(schedule)) != 0) {
            return kCryptUnknownId;
        }
        if (aes_decrypt_key(key, keySize, As<AesDecryptSchedule>(schedule + sizeof(AesEncryptSchedule))) != 0) {
            return kCryptUnknownId;
        }
        return kCryptOk;
    }
    // Blowfish, CAST-128, Serpent and Twofish are keyed with fixed lengths (56 bytes, 16 bytes,
    // 256 bits, 256 bits) and never report a weak key.
    case kCipherBlowfish:
        BF_set_key(As<BlowfishSchedule>(schedule), 56, key);
        return kCryptOk;
    case kCipherCast:
        // Without its published S-boxes CAST-128 would run as a weak cipher
        // that looks as if it works: refuse it instead.
        if (!CAST_tables_present()) {
            return kCryptUnknownId;
        }
        CAST_set_key(As<CastSchedule>(schedule), 16, key);
        return kCryptOk;
    case kCipherSerpent:
        serpent_set_key(key, 256, As<SerpentSchedule>(schedule));
        return kCryptOk;
    case kCipherTwofish:
        twofish_set_key(As<TwofishSchedule>(schedule), key, 256);
        return kCryptOk;
    case kCipherDes:
        // A result of -2 from des_key_sched marks a weak key, but the schedule is still built, so
        // it maps to kCryptWeakKey; any other result maps to kCryptOk.
        return des_key_sched(key, As<DesSchedule>(schedule)) == -2 ? kCryptWeakKey : kCryptOk;
    case kCipherTripleDes: {
        bool weak = false;
        // All three schedules are built even after a weak part, so the schedule stays usable; key
        // part p is bytes 8p to 8p+7. Example: if only the second part is weak, the result is
        // kCryptWeakKey with all three schedules set.
        for (int part = 0; part < 3; ++part) {
            if (des_key_sched(key + 8 * part, As<DesSchedule>(schedule + part * sizeof(DesSchedule))) == -2) {
                weak = true;
            }
        }
        // Two equal keys collapse EDE into single DES (or worse).
        if (SameDesKey(key, key + 8) || SameDesKey(key, key + 16) || SameDesKey(key + 8, key + 16)) {
            weak = true;
        }
        return weak ? kCryptWeakKey : kCryptOk;
    }
    // An unknown id leaves the schedule untouched and counts as success.
    default:
        return kCryptOk;
    }
}

void EncipherBlock(int cipher, uint8_t* data, const uint8_t* schedule) {
    switch (cipher) {
    case kCipherAes256:
    case kCipherAes192:
    case kCipherAes128:
        // AES encrypts with the first schedule only; DecipherBlock uses the one stored after it.
        aes_encrypt(data, data, As<AesEncryptSchedule>(schedule));
        break;
    case kCipherBlowfish:
        BF_ecb_le_encrypt(data, data, As<BlowfishSchedule>(schedule), 1);
        break;
    case kCipherCast:
        CAST_ecb_encrypt(data, data, As<CastSchedule>(schedule), 1);
        break;
    case kCipherSerpent:
        serpent_encrypt(data, data, As<SerpentSchedule>(schedule));
        break;
    case kCipherTwofish:
        twofish_encrypt(As<TwofishSchedule>(schedule), data, data);
        break;
    case kCipherDes:
        DesBlock(data, schedule, 1);
        break;
    case kCipherTripleDes:
        des_ecb3_encrypt(data, data, DesPart(schedule, 0), DesPart(schedule, 1), DesPart(schedule, 2), 1);
        break;
    default:
        break;
    }
}

void DecipherBlock(int cipher, uint8_t* data, const uint8_t* schedule) {
    switch (cipher) {
    case kCipherAes256:
    case kCipherAes192:
    case kCipherAes128:
        aes_decrypt(data, data, As<AesDecryptSchedule>(schedule + sizeof(AesEncryptSchedule)));
        break;
    case kCipherBlowfish:
        BF_ecb_le_encrypt(data, data, As<BlowfishSchedule>(schedule), 0);
        break;
    case kCipherCast:
        CAST_ecb_encrypt(data, data, As<CastSchedule>(schedule), 0);
        break;
    case kCipherSerpent:
        serpent_decrypt(data, data, As<SerpentSchedule>(schedule));
        break;
    case kCipherTwofish:
        twofish_decrypt(As<TwofishSchedule>(schedule), data, data);
        break;
    case kCipherDes:
        DesBlock(data, schedule, 0);
        break;
    case kCipherTripleDes:
        des_ecb3_encrypt(data, data, DesPart(schedule, 0), DesPart(schedule, 1), DesPart(schedule, 2), 0);
        break;
    default:
        break;
    }
}

void EncipherBlocks(int cipher, uint8_t* data, const uint8_t* schedule, size_t count) {
    // The stride is the table's block size. An unknown id gives 0, so every call lands on the same
    // bytes, and EncipherBlock ignores that id anyway. Example: Blowfish with count 3 processes
    // the blocks at bytes 0, 8 and 16.
    const size_t blockSize = static_cast<size_t>(CipherGetBlockSize(cipher));
    for (size_t i = 0; i < count; ++i) {
        EncipherBlock(cipher, data + i * blockSize, schedule);
    }
}

void DecipherBlocks(int cipher, uint8_t* data, const uint8_t* schedule, size_t count) {
    // Same stride rule as EncipherBlocks.
    const size_t blockSize = static_cast<size_t>(CipherGetBlockSize(cipher));
    for (size_t i = 0; i < count; ++i) {
        DecipherBlock(cipher, data + i * blockSize, schedule);
    }
}
