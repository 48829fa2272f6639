// Blowfish (Schneier, 1993): 16 Feistel rounds with key-dependent S-boxes.
// The initial P-array and S-boxes come from BlowfishPi.

#include "crypt/crypto/Blowfish.h"

#include <cstring>

#include "crypt/crypto/BlowfishPi.h"
#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/detail/Cbc64.h"

namespace {

// 18 P-array words of 4 bytes each; a 72-byte key XORs every key byte into the P-array exactly
// once, and BF_set_key cuts longer keys to this length.
constexpr int kMaxKeyBytes = 72;

// The Blowfish round function: the most significant byte of x indexes S-box 0 and the least
// significant indexes S-box 3, and the additions wrap modulo 2^32.
inline uint32_t F(const BlowfishSchedule* s, uint32_t x) {
    return ((s->s[0][x >> 24] + s->s[1][(x >> 16) & 0xFF]) ^ s->s[2][(x >> 8) & 0xFF]) + s->s[3][x & 0xFF];
}

// Each loop pass is two rounds, so eight passes give 16 rounds using p[0]..p[15]. The final swap
// is folded into the stores, with p[17] whitening the left output and p[16] the right.
void EncryptHalves(uint32_t& left, uint32_t& right, const BlowfishSchedule* s) {
    uint32_t l = left;
    uint32_t r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= s->p[i];
        r ^= F(s, l);
        r ^= s->p[i + 1];
        l ^= F(s, r);
    }
    left = r ^ s->p[17];
    right = l ^ s->p[16];
}

// The same rounds with the P-array read backwards, p[17] down to p[2], then p[0] and p[1] in place
// of the output whitening words.
void DecryptHalves(uint32_t& left, uint32_t& right, const BlowfishSchedule* s) {
    uint32_t l = left;
    uint32_t r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= s->p[i];
        r ^= F(s, l);
        r ^= s->p[i - 1];
        l ^= F(s, r);
    }
    left = r ^ s->p[0];
    right = l ^ s->p[1];
}

void Ecb(uint32_t& left, uint32_t& right, const BlowfishSchedule* s, int encrypt) {
    if (encrypt) {
        EncryptHalves(left, right, s);
    } else {
        DecryptHalves(left, right, s);
    }
}

}  // namespace

void BF_set_key(BlowfishSchedule* schedule, int length, const unsigned char* key) {
    *schedule = BlowfishInitialSchedule();
    if (length > kMaxKeyBytes) {
        length = kMaxKeyBytes;
    }
    // The guard keeps `% length` from dividing by zero and keeps the key from being read. With a
    // 3-byte key k0 k1 k2, j cycles 0,1,2,0,..., so p[0] gets k0 k1 k2 k0 and p[1] gets k1 k2 k0
    // k1.
    if (length > 0) {
        int j = 0;
        for (uint32_t& p : schedule->p) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = word << 8 | key[j];
                j = (j + 1) % length;
            }
            p ^= word;
        }
    }
    // One chain, starting from the zero block, is encrypted 9 + 512 times, and each output
    // replaces the next two words. Every encryption already uses the words replaced before it, so
    // the order (P-array first, then S-boxes 0..3) cannot change.
    uint32_t left = 0;
    uint32_t right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptHalves(left, right, schedule);
        schedule->p[i] = left;
        schedule->p[i + 1] = right;
    }
    for (auto& box : schedule->s) {
        for (int i = 0; i < 256; i += 2) {
            EncryptHalves(left, right, schedule);
            box[i] = left;
            box[i + 1] = right;
        }
    }
}

void BF_encrypt(uint32_t* data, const BlowfishSchedule* schedule) {
    EncryptHalves(data[0], data[1], schedule);
}

void BF_decrypt(uint32_t* data, const BlowfishSchedule* schedule) {
    DecryptHalves(data[0], data[1], schedule);
}

// Reads each half little-endian, unlike BF_CRYPT_API_ecb_encrypt below, so the two give different
// bytes for the same key and block.
void BF_ecb_le_encrypt(const unsigned char* in, unsigned char* out, const BlowfishSchedule* schedule, int encrypt) {
    uint32_t left = LoadLe32(in);
    uint32_t right = LoadLe32(in + 4);
    Ecb(left, right, schedule, encrypt);
    StoreLe32(out, left);
    StoreLe32(out + 4, right);
}

void BF_CRYPT_API_ecb_encrypt(const unsigned char* in, unsigned char* out, const BlowfishSchedule* schedule,
                              int encrypt) {
    uint32_t left = LoadBe32(in);
    uint32_t right = LoadBe32(in + 4);
    Ecb(left, right, schedule, encrypt);
    StoreBe32(out, left);
    StoreBe32(out + 4, right);
}

void BF_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const BlowfishSchedule* schedule,
                    unsigned char* ivec, int encrypt) {
    crypto_detail::Cbc64BigEndian<BlowfishSchedule, EncryptHalves, DecryptHalves>(
        in, out, length, schedule, ivec, encrypt);
}

const char* BF_CRYPT_API_options() {
    return "blowfish(ptr2)";
}
