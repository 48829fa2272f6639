/*
 * Encrypts and decrypts one chunk in place under the context's mode: ChunkInternal picks the mode,
 * then the CBC variants, LRW and XTS loop over the algorithm's ciphers or run its whole cascade,
 * calling EncipherBlock and DecipherBlock with schedules found by offset in the context. CBC
 * passes take their initial vector and whitening from the context's secondary key, either fixed or
 * derived per unit number; LRW takes tweaks from the precomputed GF tables; XTS encrypts the unit
 * number under the tweak-key schedules. Trailing bytes short of a block, unknown modes and
 * unusable block sizes are left untouched rather than reported.
 */
#include "crypt/common/Modes.h"

#include <algorithm>
#include <cstring>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CipherTable.h"
#include "crypt/common/SecureWipe.h"
#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/Crc.h"

namespace {

// XTS data units are 512 bytes, i.e. 32 sixteen-byte blocks; XtsRun starts a fresh tweak every 32
// blocks.
constexpr size_t kXtsBlocksPerUnit = 512 / 16;

void XorBytes(uint8_t* target, const uint8_t* value, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        target[i] ^= value[i];
    }
}

// Built from the 32-bit little-endian helpers, low word first.
uint64_t LoadLe64(const uint8_t* p) {
    return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(p + 4)) << 32;
}

void StoreLe64(uint8_t* p, uint64_t v) {
    StoreLe32(p, static_cast<uint32_t>(v));
    StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The whole cascade of `ea` on one block: first to last cipher encrypting,
// last to first decrypting.
void CascadeEncrypt(int ea, uint8_t* block, const uint8_t* schedule) {
    for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        // Each cipher finds its own schedule at its offset inside the algorithm's schedule area.
        EncipherBlock(c, block, schedule + EAGetCipherScheduleOffset(ea, c));
    }
}

void CascadeDecrypt(int ea, uint8_t* block, const uint8_t* schedule) {
    for (int c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c)) {
        DecipherBlock(c, block, schedule + EAGetCipherScheduleOffset(ea, c));
    }
}

// The initial vector and whitening of one CBC pass of block size `blockSize`
// under the flags. Returns whether the pass whitens.
bool PassIvAndWhitening(const CRYPTO_INFO_t* context, int blockSize, uint32_t unitNumber, unsigned flags,
                        uint8_t* iv, uint32_t* whitening) {
    const uint8_t* s = context->secondaryKey;
    // Flag 1 is tested first, so with flags 3 the per-unit rule is ignored.
    if (flags & kCryptFlagNoWhitening) {
        std::memcpy(iv, s, static_cast<size_t>(blockSize));
        return false;
    }
    if (flags & kCryptFlagSectorIv) {
        InitSectorIVAndWhitening(unitNumber, blockSize, iv, s, whitening);
        return true;
    }
    // A 16-byte iv takes secondary-key bytes 0..15 while the whitening words take bytes 8..11 and
    // 12..15, so the two overlap; an 8-byte iv takes bytes 0..7 and the words follow it.
    std::memcpy(iv, s, static_cast<size_t>(blockSize));
    whitening[0] = LoadLe32(s + 8);
    whitening[1] = LoadLe32(s + 12);
    return true;
}

// One CBC pass with `cipher` alone, its schedule found in the algorithm's
// schedule area.
void CipherCbcPass(bool encrypt, uint8_t* data, size_t length, int cipher, uint32_t unitNumber, unsigned flags,
                   const CRYPTO_INFO_t* context) {
    const int blockSize = CipherGetBlockSize(cipher);
    const int offset = EAGetCipherScheduleOffset(context->ea, cipher);
    // An unknown cipher (block size 0) or one not in the algorithm (negative offset) leaves the
    // data as it is, with no error.
    if (blockSize == 0 || offset < 0) {
        return;
    }
    uint8_t iv[kMaxCipherBlockSize] = {};
    uint32_t whitening[2] = {};
    // Every cipher of the cascade derives its iv and whitening from the same secondary key, sized
    // to its own block.
    const bool whiten = PassIvAndWhitening(context, blockSize, unitNumber, flags, iv, whitening);
    const uint8_t* schedule = context->keySchedule + offset;
    if (encrypt) {
        EncryptBufferCBC(data, length, schedule, iv, whiten ? whitening : nullptr, 0, cipher);
    } else {
        DecryptBufferCBC(data, length, schedule, iv, whiten ? whitening : nullptr, 0, cipher);
    }
    SecureWipeObject(iv);
    SecureWipeObject(whitening);
}

void OuterCbcPass(bool encrypt, uint8_t* data, size_t length, uint32_t unitNumber, unsigned flags,
                  const CRYPTO_INFO_t* context) {
    const int blockSize = EAGetBlockSize(context->ea);
    if (blockSize == 0) {
        return;
    }
    uint8_t iv[kMaxCipherBlockSize] = {};
    uint32_t whitening[2] = {};
    const bool whiten = PassIvAndWhitening(context, blockSize, unitNumber, flags, iv, whitening);
    if (encrypt) {
        EncryptBufferCBC(data, length, context->keySchedule, iv, whiten ? whitening : nullptr, context->ea, 0);
    } else {
        DecryptBufferCBC(data, length, context->keySchedule, iv, whiten ? whitening : nullptr, context->ea, 0);
    }
    SecureWipeObject(iv);
    SecureWipeObject(whitening);
}

void LrwChunk(bool encrypt, uint8_t* data, size_t length, size_t unitSize, uint32_t unitNumber, unsigned flags,
              const CRYPTO_INFO_t* context) {
    const int blockSize = EAGetBlockSize(context->ea);
    // LRW runs only for 8- and 16-byte blocks; other algorithms leave the chunk untouched.
    if (blockSize != 8 && blockSize != 16) {
        return;
    }
    // With the sector flag the first index counts blocks across units: unit 3 with 512-byte units
    // and 16-byte blocks gives 3 × 32 + 1 = 97. Without it every chunk starts at index 1.
    const uint64_t firstIndex =
        (flags & kCryptFlagSectorIv) ? LRWSector2Index(unitNumber, blockSize, unitSize) : 1;
    if (blockSize == 16) {
        encrypt ? EncryptBufferLRW128(data, length, firstIndex, context)
                : DecryptBufferLRW128(data, length, firstIndex, context);
    } else {
        encrypt ? EncryptBufferLRW64(data, length, firstIndex, context)
                : DecryptBufferLRW64(data, length, firstIndex, context);
    }
}

void XtsPass(bool encrypt, uint8_t* data, size_t length, uint32_t unitNumber, int cipher,
             const CRYPTO_INFO_t* context) {
    const int offset = EAGetCipherScheduleOffset(context->ea, cipher);
    if (CipherGetBlockSize(cipher) != 16 || offset < 0) {
        return;  // never opened: XTS is refused for other block sizes
    }
    const uint8_t* schedule = context->keySchedule + offset;
    // The tweak key's schedule sits at the same offset in the secondary area as the data key's,
    // since both areas share one layout.
    const uint8_t* secondary = context->secondaryKeySchedule + offset;
    if (encrypt) {
        // startBlock 0: the chunk is taken to begin at the first block of unitNumber.
        EncryptBufferXTS(data, length, unitNumber, 0, schedule, secondary, cipher);
    } else {
        DecryptBufferXTS(data, length, unitNumber, 0, schedule, secondary, cipher);
    }
}

// T = T ⊗ α for a little-endian 128-bit tweak (IEEE 1619).
void XtsMultiplyByAlpha(uint8_t* tweak) {
    // Byte 15 holds the top coefficient (little-endian), the reverse of GfMul's big-endian MulByX;
    // bit 127 leaving folds back into byte 0 as x^7 + x^2 + x + 1.
    const bool carry = (tweak[15] & 0x80) != 0;
    for (int i = 15; i > 0; --i) {
        tweak[i] = static_cast<uint8_t>((tweak[i] << 1) | (tweak[i - 1] >> 7));
    }
    tweak[0] = static_cast<uint8_t>(tweak[0] << 1);
    if (carry) {
        tweak[0] ^= 0x87;
    }
}

void XtsRun(bool encrypt, uint8_t* data, size_t length, uint64_t dataUnitNumber, unsigned startBlock,
            const uint8_t* schedule, const uint8_t* secondarySchedule, int cipher) {
    if (length % 16 != 0) {
        return;
    }
    // startBlock may pass a unit boundary: startBlock 40 with dataUnitNumber d begins in unit d +
    // 1 at block 8, so the first tweak is advanced 8 times and covers 24 blocks before unit d + 2
    // gets a fresh tweak.
    uint64_t unit = dataUnitNumber + startBlock / kXtsBlocksPerUnit;
    size_t skip = startBlock % kXtsBlocksPerUnit;
    size_t remaining = length / 16;
    uint8_t tweak[16];
    while (remaining > 0) {
        // The tweak is the unit number as a 128-bit little-endian value encrypted under the tweak
        // key.
        StoreLe64(tweak, unit);
        StoreLe64(tweak + 8, 0);
        EncipherBlock(cipher, tweak, secondarySchedule);
        for (size_t i = 0; i < skip; ++i) {
            XtsMultiplyByAlpha(tweak);
        }
        const size_t count = std::min(kXtsBlocksPerUnit - skip, remaining);
        for (size_t i = 0; i < count; ++i) {
            // The tweak is XORed on both sides of the block operation; only that operation differs
            // between the two directions.
            XorBytes(data, tweak, 16);
            encrypt ? EncipherBlock(cipher, data, schedule) : DecipherBlock(cipher, data, schedule);
            XorBytes(data, tweak, 16);
            XtsMultiplyByAlpha(tweak);
            data += 16;
        }
        remaining -= count;
        skip = 0;
        ++unit;
    }
    SecureWipeObject(tweak);
}

void LrwRun(bool encrypt, bool wide, uint8_t* data, size_t length, uint64_t firstIndex,
            const CRYPTO_INFO_t* context) {
    const size_t blockSize = wide ? 16 : 8;
    // Trailing bytes that do not fill a block are left as they are.
    const size_t blocks = length / blockSize;
    const int firstCipher = EAGetFirstCipher(context->ea);
    uint64_t index = firstIndex;
    uint8_t indexBytes[8];
    uint8_t tweak[16];
    for (size_t i = 0; i < blocks; ++i, ++index, data += blockSize) {
        // The index goes to the tables big-endian and grows by one per block, so block i of the
        // run uses firstIndex + i.
        StoreBe64(indexBytes, index);
        if (wide) {
            Gf128MulBy64Tab(indexBytes, tweak, context->lrwTables);
        } else {
            // The 64-bit tables follow the 128-bit ones inside lrwTables.
            Gf64MulTab(indexBytes, tweak, context->lrwTables + kGf128TableBytes);
        }
        XorBytes(data, tweak, blockSize);
        if (wide) {
            encrypt ? CascadeEncrypt(context->ea, data, context->keySchedule)
                    : CascadeDecrypt(context->ea, data, context->keySchedule);
        } else {
            // The 64-bit form runs the algorithm's first cipher only.
            encrypt ? EncipherBlock(firstCipher, data, context->keySchedule)
                    : DecipherBlock(firstCipher, data, context->keySchedule);
        }
        XorBytes(data, tweak, blockSize);
    }
    SecureWipeObject(tweak);
}

void ChunkInternal(bool encrypt, uint8_t* buffer, size_t length, size_t unitSize, uint32_t unitNumber,
                   unsigned flags, const CRYPTO_INFO_t* context) {
    const int ea = context->ea;
    switch (context->mode) {
    case kModeLrw:
        LrwChunk(encrypt, buffer, length, unitSize, unitNumber, flags, context);
        break;
    case kModeCbc:
    case kModeInnerCbc:
        // Encryption wraps the last cipher innermost; decryption peels the
        // first cipher's pass off first.
        if (encrypt) {
            // For a cascade A, B, encryption gives CBC_A(CBC_B(p)); decryption undoes A first,
            // then B.
            for (int c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c)) {
                CipherCbcPass(true, buffer, length, c, unitNumber, flags, context);
            }
        } else {
            for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
                CipherCbcPass(false, buffer, length, c, unitNumber, flags, context);
            }
        }
        break;
    case kModeOuterCbc:
        OuterCbcPass(encrypt, buffer, length, unitNumber, flags, context);
        break;
    case kModeXts:
        // XTS nests the other way round from CBC: encrypting, the first cipher's pass is
        // innermost, and decryption starts from the last cipher.
        if (encrypt) {
            for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
                XtsPass(true, buffer, length, unitNumber, c, context);
            }
        } else {
            for (int c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c)) {
                XtsPass(false, buffer, length, unitNumber, c, context);
            }
        }
        break;
    // An unknown mode leaves the buffer unchanged.
    default:
        break;
    }
}

}  // namespace

void EncryptBufferInternal(uint8_t* buffer, size_t length, size_t unitSize, uint32_t unitNumber, unsigned flags,
                           const CRYPTO_INFO_t* context) {
    ChunkInternal(true, buffer, length, unitSize, unitNumber, flags, context);
}

void DecryptBufferInternal(uint8_t* buffer, size_t length, size_t unitSize, uint32_t unitNumber, unsigned flags,
                           const CRYPTO_INFO_t* context) {
    ChunkInternal(false, buffer, length, unitSize, unitNumber, flags, context);
}

void EncryptBufferCBC(uint8_t* data, size_t length, const uint8_t* schedule, const uint8_t* iv,
                      const uint32_t* whitening, int ea, int cipher) {
    // A nonzero ea runs the whole cascade at the algorithm's block size; ea 0 selects the single
    // cipher.
    const size_t blockSize = static_cast<size_t>(ea != 0 ? EAGetBlockSize(ea) : CipherGetBlockSize(cipher));
    if (blockSize == 0) {
        return;
    }
    uint8_t chain[kMaxCipherBlockSize];
    uint8_t white[kMaxCipherBlockSize];
    std::memcpy(chain, iv, blockSize);
    if (whitening != nullptr) {
        // w0 into the even words, w1 into the odd ones.
        for (size_t word = 0; word < blockSize / 4; ++word) {
            StoreLe32(white + 4 * word, whitening[word % 2]);
        }
    }
    // Only whole blocks are processed: length 20 with 16-byte blocks changes bytes 0..15 and
    // leaves 16..19.
    for (size_t done = 0; done + blockSize <= length; done += blockSize) {
        uint8_t* block = data + done;
        XorBytes(block, chain, blockSize);
        ea != 0 ? CascadeEncrypt(ea, block, schedule) : EncipherBlock(cipher, block, schedule);
        // chain advances only in this branch, so without whitening each block is XORed with the
        // unchanged iv rather than the previous ciphertext.
        if (whitening != nullptr) {
            std::memcpy(chain, block, blockSize);  // chains on the block before whitening
            XorBytes(block, white, blockSize);
        }
    }
    SecureWipeObject(chain);
    SecureWipeObject(white);
}

void DecryptBufferCBC(uint8_t* data, size_t length, const uint8_t* schedule, const uint8_t* iv,
                      const uint32_t* whitening, int ea, int cipher) {
    const size_t blockSize = static_cast<size_t>(ea != 0 ? EAGetBlockSize(ea) : CipherGetBlockSize(cipher));
    if (blockSize == 0) {
        return;
    }
    uint8_t chain[kMaxCipherBlockSize];
    uint8_t white[kMaxCipherBlockSize];
    uint8_t unwhitened[kMaxCipherBlockSize];
    std::memcpy(chain, iv, blockSize);
    if (whitening != nullptr) {
        for (size_t word = 0; word < blockSize / 4; ++word) {
            StoreLe32(white + 4 * word, whitening[word % 2]);
        }
    }
    for (size_t done = 0; done + blockSize <= length; done += blockSize) {
        uint8_t* block = data + done;
        // Whitening comes off first and the unwhitened ciphertext is saved, because the block is
        // decrypted in place and the next block chains on that value, as encryption chains before
        // whitening.
        if (whitening != nullptr) {
            XorBytes(block, white, blockSize);
            std::memcpy(unwhitened, block, blockSize);
        }
        ea != 0 ? CascadeDecrypt(ea, block, schedule) : DecipherBlock(cipher, block, schedule);
        XorBytes(block, chain, blockSize);
        if (whitening != nullptr) {
            std::memcpy(chain, unwhitened, blockSize);
        }
    }
    SecureWipeObject(chain);
    SecureWipeObject(white);
    SecureWipeObject(unwhitened);
}

void InitSectorIVAndWhitening(uint64_t unitNumber, int blockSize, uint8_t* iv, const uint8_t* secondaryKey,
                              uint32_t* whitening) {
    uint8_t t[4][8];
    for (int k = 0; k < 4; ++k) {
        // Each of the four little-endian 64-bit words of the 32-byte secondary key is XORed with
        // the unit number; for unit 5 only byte 0 of each word changes.
        StoreLe64(t[k], LoadLe64(secondaryKey + 8 * k) ^ unitNumber);
    }
    // lo(x) is bytes 0..3 of an 8-byte word, hi(x) bytes 4..7.
    switch (blockSize) {
    case 16:
        std::memcpy(iv, t[0], 8);
        std::memcpy(iv + 8, t[1], 8);
        // Each word mixes the crc32int values of the low half of one word and the high half of the
        // other, crossing t[2] and t[3].
        whitening[0] = crc32int(t[2]) ^ crc32int(t[3] + 4);
        whitening[1] = crc32int(t[3]) ^ crc32int(t[2] + 4);
        break;
    case 8:
        std::memcpy(iv, t[0], 8);
        // With 8-byte blocks the iv uses only t[0], so the whitening comes from t[1] and t[2] and
        // t[3] goes unused.
        whitening[0] = crc32int(t[1]) ^ crc32int(t[2] + 4);
        whitening[1] = crc32int(t[2]) ^ crc32int(t[1] + 4);
        break;
    default:
        // Any other size sets only the first 8 bytes of iv and leaves whitening as the caller had
        // it.
        std::memcpy(iv, t[0], 8);
        break;
    }
    SecureWipeObject(t);
}

void EncryptBufferLRW128(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context) {
    LrwRun(true, true, data, length, firstIndex, context);
}

void DecryptBufferLRW128(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context) {
    LrwRun(false, true, data, length, firstIndex, context);
}

void EncryptBufferLRW64(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context) {
    LrwRun(true, false, data, length, firstIndex, context);
}

void DecryptBufferLRW64(uint8_t* data, size_t length, uint64_t firstIndex, const CRYPTO_INFO_t* context) {
    LrwRun(false, false, data, length, firstIndex, context);
}

uint64_t LRWSector2Index(uint64_t unit, int blockSize, size_t unitSize) {
    if (blockSize != 8 && blockSize != 16) {
        return 0;
    }
    // Unit 0 starts at index 1 and each unit spans unitSize / blockSize indexes: unit 2 with
    // 512-byte units and 8-byte blocks starts at 2 × 64 + 1 = 129.
    return unit * (unitSize / static_cast<size_t>(blockSize)) + 1;
}

void EncryptBufferXTS(uint8_t* data, size_t length, uint64_t dataUnitNumber, unsigned startBlock,
                      const uint8_t* schedule, const uint8_t* secondarySchedule, int cipher) {
    XtsRun(true, data, length, dataUnitNumber, startBlock, schedule, secondarySchedule, cipher);
}

void DecryptBufferXTS(uint8_t* data, size_t length, uint64_t dataUnitNumber, unsigned startBlock,
                      const uint8_t* schedule, const uint8_t* secondarySchedule, int cipher) {
    XtsRun(false, data, length, dataUnitNumber, startBlock, schedule, secondarySchedule, cipher);
}

void Xor128(uint8_t* target, const uint8_t* value) {
    XorBytes(target, value, 16);
}

void Xor64(uint8_t* target, const uint8_t* value) {
    XorBytes(target, value, 8);
}
