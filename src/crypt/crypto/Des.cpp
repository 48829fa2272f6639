// DES and Triple DES over the tables of DesTables. A block moves between
// the little-endian word pair of the interface and the standard's 64-bit
// order (bit 1 the MSB of byte 0) only at the initial and final permutation,
// so the rounds see exactly the halves of FIPS 46-3.

#include "crypt/crypto/Des.h"

#include <cstring>

#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/DesTables.h"

namespace {

// Weak keys (FIPS 74) first, then the two further values this library has
// always refused, then the semi-weak pairs. Compared without parity bits.
constexpr unsigned char kWeakKeys[18][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

inline uint64_t WordsToBlock(const uint32_t* data) {
    return uint64_t(MirrorBytes32(data[0])) << 32 | MirrorBytes32(data[1]);
}

inline void BlockToWords(uint64_t block, uint32_t* data) {
    data[0] = MirrorBytes32(static_cast<uint32_t>(block >> 32));
    data[1] = MirrorBytes32(static_cast<uint32_t>(block));
}

inline void Groups(const DesSchedule* schedule, int round, uint8_t* groups) {
    const uint32_t a = schedule->ks[2 * round];
    const uint32_t b = schedule->ks[2 * round + 1];
    for (int j = 0; j < 4; ++j) {
        groups[j] = static_cast<uint8_t>(a >> (8 * j));
        groups[4 + j] = static_cast<uint8_t>(b >> (8 * j));
    }
}

// Runs des_encrypt2 on a block in standard order, IP and FP included.
uint64_t CryptBlock(uint64_t block, const DesSchedule* schedule, int encrypt) {
    const uint64_t permuted = des_detail::InitialPermutation(block);
    uint32_t halves[2] = {static_cast<uint32_t>(permuted >> 32), static_cast<uint32_t>(permuted)};
    des_encrypt2(halves, schedule, encrypt);
    return des_detail::FinalPermutation(uint64_t(halves[0]) << 32 | halves[1]);
}

void Load(const unsigned char* in, uint32_t* data) {
    data[0] = LoadLe32(in);
    data[1] = LoadLe32(in + 4);
}

void Store(const uint32_t* data, unsigned char* out) {
    StoreLe32(out, data[0]);
    StoreLe32(out + 4, data[1]);
}

// CBC over whole 8-byte blocks with `crypt` as the block function on the
// little-endian word pair; see the header for partial blocks.
template <typename Crypt>
void Cbc(const unsigned char* in, unsigned char* out, long length, unsigned char* ivec, int encrypt, Crypt crypt) {
    unsigned char chain[8];
    std::memcpy(chain, ivec, 8);
    for (long pos = 0; pos < length; pos += 8) {
        const long n = length - pos < 8 ? length - pos : 8;
        unsigned char block[8] = {};
        std::memcpy(block, in + pos, static_cast<size_t>(n));
        uint32_t data[2];
        if (encrypt) {
            for (int i = 0; i < 8; ++i) {
                block[i] ^= chain[i];
            }
            Load(block, data);
            crypt(data, 1);
            Store(data, out + pos);
            std::memcpy(chain, out + pos, 8);
        } else {
            if (n < 8) {
                break;
            }
            Load(block, data);
            crypt(data, 0);
            unsigned char plain[8];
            Store(data, plain);
            for (int i = 0; i < 8; ++i) {
                out[pos + i] = plain[i] ^ chain[i];
            }
            std::memcpy(chain, block, 8);
        }
    }
    std::memcpy(ivec, chain, 8);
}

}  // namespace

int des_is_weak_key(const unsigned char* key) {
    for (const auto& weak : kWeakKeys) {
        bool same = true;
        for (int i = 0; i < 8 && same; ++i) {
            same = (key[i] & 0xFE) == (weak[i] & 0xFE);
        }
        if (same) {
            return 1;
        }
    }
    return 0;
}

void des_set_odd_parity(unsigned char* key) {
    for (int i = 0; i < 8; ++i) {
        unsigned ones = 0;
        for (int bit = 1; bit < 8; ++bit) {
            ones += (key[i] >> bit) & 1;
        }
        key[i] = static_cast<unsigned char>((key[i] & 0xFE) | ((ones % 2 == 0) ? 1 : 0));
    }
}

int des_set_key(const unsigned char* key, DesSchedule* schedule) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) {
        k = k << 8 | key[i];
    }
    uint8_t groups[16][8];
    des_detail::RoundKeys(k, groups);
    for (int r = 0; r < 16; ++r) {
        uint32_t a = 0;
        uint32_t b = 0;
        for (int j = 0; j < 4; ++j) {
            a |= uint32_t(groups[r][j]) << (8 * j);
            b |= uint32_t(groups[r][4 + j]) << (8 * j);
        }
        schedule->ks[2 * r] = a;
        schedule->ks[2 * r + 1] = b;
    }
    volatile uint8_t* wipe = &groups[0][0];
    for (size_t i = 0; i < sizeof groups; ++i) {
        wipe[i] = 0;
    }
    // The schedule is built for a weak key too: callers treat -2 as
    // "keyed, but weak".
    if (des_check_key && des_is_weak_key(key)) {
        return -2;
    }
    return 0;
}

int des_key_sched(const unsigned char* key, DesSchedule* schedule) {
    return des_set_key(key, schedule);
}

void des_encrypt2(uint32_t* data, const DesSchedule* schedule, int encrypt) {
    uint32_t left = data[0];
    uint32_t right = data[1];
    uint8_t groups[8];
    for (int i = 0; i < 16; ++i) {
        Groups(schedule, encrypt ? i : 15 - i, groups);
        const uint32_t next = left ^ des_detail::Feistel(right, groups);
        left = right;
        right = next;
    }
    // The preoutput block is R16 L16.
    data[0] = right;
    data[1] = left;
}

void des_encrypt(uint32_t* data, const DesSchedule* schedule, int encrypt) {
    BlockToWords(CryptBlock(WordsToBlock(data), schedule, encrypt), data);
}

void des_encrypt3(uint32_t* data, const DesSchedule* k1, const DesSchedule* k2, const DesSchedule* k3) {
    // The final permutation of one stage and the initial permutation of the
    // next cancel, so the three stages run between one IP and one FP; each
    // stage's preoutput block is the next stage's L0 R0 as it stands.
    const uint64_t permuted = des_detail::InitialPermutation(WordsToBlock(data));
    uint32_t halves[2] = {static_cast<uint32_t>(permuted >> 32), static_cast<uint32_t>(permuted)};
    des_encrypt2(halves, k1, 1);
    des_encrypt2(halves, k2, 0);
    des_encrypt2(halves, k3, 1);
    BlockToWords(des_detail::FinalPermutation(uint64_t(halves[0]) << 32 | halves[1]), data);
}

void des_decrypt3(uint32_t* data, const DesSchedule* k1, const DesSchedule* k2, const DesSchedule* k3) {
    const uint64_t permuted = des_detail::InitialPermutation(WordsToBlock(data));
    uint32_t halves[2] = {static_cast<uint32_t>(permuted >> 32), static_cast<uint32_t>(permuted)};
    des_encrypt2(halves, k3, 0);
    des_encrypt2(halves, k2, 1);
    des_encrypt2(halves, k1, 0);
    BlockToWords(des_detail::FinalPermutation(uint64_t(halves[0]) << 32 | halves[1]), data);
}

void des_ecb3_encrypt(const unsigned char* in, unsigned char* out, const DesSchedule* k1, const DesSchedule* k2,
                      const DesSchedule* k3, int encrypt) {
    uint32_t data[2];
    Load(in, data);
    if (encrypt) {
        des_encrypt3(data, k1, k2, k3);
    } else {
        des_decrypt3(data, k1, k2, k3);
    }
    Store(data, out);
}

void des_ncbc_encrypt(const unsigned char* in, unsigned char* out, long length, const DesSchedule* schedule,
                      unsigned char* ivec, int encrypt) {
    Cbc(in, out, length, ivec, encrypt, [schedule](uint32_t* data, int enc) { des_encrypt(data, schedule, enc); });
}

void des_ede3_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const DesSchedule* k1,
                          const DesSchedule* k2, const DesSchedule* k3, unsigned char* ivec, int encrypt) {
    Cbc(in, out, length, ivec, encrypt, [=](uint32_t* data, int enc) {
        if (enc) {
            des_encrypt3(data, k1, k2, k3);
        } else {
            des_decrypt3(data, k1, k2, k3);
        }
    });
}
