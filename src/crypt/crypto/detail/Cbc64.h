#pragma once
// CBC over 64-bit blocks read as two big-endian words, shared by the
// Blowfish and CAST-128 CBC forms. A partial last block is zero-padded when
// encrypting and left untouched when decrypting; the chaining value is
// written back to `ivec`.

#include <cstdint>
#include <cstring>

#include "crypt/crypto/ByteOrder.h"

namespace crypto_detail {

template <typename Schedule, void (*Encrypt)(uint32_t&, uint32_t&, const Schedule*),
          void (*Decrypt)(uint32_t&, uint32_t&, const Schedule*)>
void Cbc64BigEndian(const unsigned char* in, unsigned char* out, long length,
                    const Schedule* schedule, unsigned char* ivec, int encrypt) {
    uint32_t v0 = LoadBe32(ivec);
    uint32_t v1 = LoadBe32(ivec + 4);
    for (long pos = 0; pos < length; pos += 8) {
        const long n = length - pos < 8 ? length - pos : 8;
        unsigned char block[8] = {};
        std::memcpy(block, in + pos, static_cast<size_t>(n));
        uint32_t l = LoadBe32(block);
        uint32_t r = LoadBe32(block + 4);
        if (encrypt) {
            l ^= v0;
            r ^= v1;
            Encrypt(l, r, schedule);
            v0 = l;
            v1 = r;
            StoreBe32(out + pos, l);
            StoreBe32(out + pos + 4, r);
        } else {
            if (n < 8) {
                break;  // a partial block cannot be decrypted
            }
            const uint32_t c0 = l;
            const uint32_t c1 = r;
            Decrypt(l, r, schedule);
            StoreBe32(out + pos, l ^ v0);
            StoreBe32(out + pos + 4, r ^ v1);
            v0 = c0;
            v1 = c1;
        }
    }
    StoreBe32(ivec, v0);
    StoreBe32(ivec + 4, v1);
}

}  // namespace crypto_detail
