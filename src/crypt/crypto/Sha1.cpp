// SHA-1 (FIPS 180-2 section 6.1): 80 steps over a 16-word rolling schedule.

#include "crypt/crypto/Sha1.h"

#include <cstring>

#include "crypt/crypto/ByteOrder.h"

namespace {

// Writes one byte big-endian into the 16-word buffer; for example, pos 5 goes to word 1 at shift
// 16. The old byte is masked out first because the word still holds data of the previous block.
void AddByte(Sha1Context* context, unsigned char byte) {
    const size_t pos = static_cast<size_t>(context->byteCount % kSha1BlockSize);
    uint32_t& word = context->wbuf[pos / 4];
    const unsigned shift = 24 - 8 * (pos % 4);
    word = (word & ~(0xFFu << shift)) | (uint32_t(byte) << shift);
    ++context->byteCount;
    // byteCount has already been advanced, so when the 64th byte arrives the block is compressed
    // with the count covering it.
    if (pos == kSha1BlockSize - 1) {
        sha1_compile(context);
    }
}

}  // namespace

void sha1_compile(Sha1Context* context) {
    uint32_t w[16];
    // Works on a copy, so the rolling schedule leaves wbuf untouched.
    std::memcpy(w, context->wbuf, sizeof w);
    uint32_t a = context->hash[0];
    uint32_t b = context->hash[1];
    uint32_t c = context->hash[2];
    uint32_t d = context->hash[3];
    uint32_t e = context->hash[4];
    for (int t = 0; t < 80; ++t) {
        if (t >= 16) {
            // For t >= 16, slot t & 15 still holds w[t-16], so the 16-word ring gives w[t] without
            // an 80-word array.
            w[t & 15] = RotateLeft32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
        }
        uint32_t f;
        uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = RotateLeft32(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = RotateLeft32(b, 30);
        b = a;
        a = temp;
    }
    context->hash[0] += a;
    context->hash[1] += b;
    context->hash[2] += c;
    context->hash[3] += d;
    context->hash[4] += e;
}

void sha1_begin(Sha1Context* context) {
    std::memset(context, 0, sizeof *context);
    context->hash[0] = 0x67452301u;
    context->hash[1] = 0xEFCDAB89u;
    context->hash[2] = 0x98BADCFEu;
    context->hash[3] = 0x10325476u;
    context->hash[4] = 0xC3D2E1F0u;
}

void sha1_hash(const unsigned char* data, size_t length, Sha1Context* context) {
    size_t i = 0;
    // Fill up to a block boundary byte by byte, then take whole blocks.
    while (i < length && context->byteCount % kSha1BlockSize != 0) {
        AddByte(context, data[i++]);
    }
    while (length - i >= kSha1BlockSize) {
        for (int j = 0; j < 16; ++j) {
            // Whole blocks are loaded directly as big-endian words, bypassing AddByte; the count
            // is raised before compressing, as in AddByte.
            context->wbuf[j] = LoadBe32(data + i + 4 * j);
        }
        context->byteCount += kSha1BlockSize;
        sha1_compile(context);
        i += kSha1BlockSize;
    }
    while (i < length) {
        AddByte(context, data[i++]);
    }
}

void sha1_end(unsigned char* digest, Sha1Context* context) {
    // Taken before padding, since the padding bytes also advance byteCount.
    const uint64_t bitCount = context->byteCount * 8;
    AddByte(context, 0x80);
    // Zero bytes up to 56 mod 64, spilling into a further block when 0x80 landed past byte 55.
    while (context->byteCount % kSha1BlockSize != kSha1BlockSize - 8) {
        AddByte(context, 0);
    }
    // The length goes in big-endian; its last byte fills position 63 and triggers the final
    // compression.
    for (int i = 7; i >= 0; --i) {
        AddByte(context, static_cast<unsigned char>(bitCount >> (8 * i)));
    }
    for (int i = 0; i < 5; ++i) {
        StoreBe32(digest + 4 * i, context->hash[i]);
    }
}

// One-shot digest of a buffer; the context is cleared afterwards through a volatile pointer, so
// the stores are not dropped as dead.
void sha1(unsigned char* digest, const unsigned char* data, size_t length) {
    Sha1Context context;
    sha1_begin(&context);
    sha1_hash(data, length, &context);
    sha1_end(digest, &context);
    volatile unsigned char* wipe = reinterpret_cast<unsigned char*>(&context);
    for (size_t i = 0; i < sizeof context; ++i) {
        wipe[i] = 0;
    }
}
