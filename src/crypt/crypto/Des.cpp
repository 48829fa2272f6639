// DES and Triple DES over the tables of DesTables. A block moves between
// the little-endian word pair of the interface and the standard's 64-bit
// order (bit 1 the MSB of byte 0) only at the initial and final permutation,
// so the rounds see the halves of FIPS 46-3 (kept rotated, see below).

#include "crypt/crypto/Des.h"

#include <cstring>
#include <utility>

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

// The rounds keep each half rotated right by 3 bits. Group j of the
// expansion E(R), bits 4j .. 4j+5 of R counted from 1 (bit 0 meaning bit
// 32), is then byte-aligned: groups 6, 4, 2 and 0 are the low six bits of
// bytes 0..3 of the rotated half, and groups 7, 5, 3 and 1 those of the
// rotated half turned left by 4 more. The schedule holds the round keys'
// groups in the same places (even groups in the first word of a round, odd
// ones in the second), so a round is two XORs, one rotation and eight
// lookups in S-P tables whose entries are rotated the same way.
inline uint32_t Rotated(uint32_t half) {
    return RotateRight32(half, 3);
}

inline uint32_t Unrotated(uint32_t half) {
    return RotateLeft32(half, 3);
}

inline uint32_t F(uint32_t right, const uint32_t* key) {
    const des_detail::SpTables& sp = des_detail::kSpRotated;
    const uint32_t a = right ^ key[0];
    const uint32_t b = RotateLeft32(right, 4) ^ key[1];
    return sp[6][a & 63] ^ sp[4][(a >> 8) & 63] ^ sp[2][(a >> 16) & 63] ^ sp[0][(a >> 24) & 63] ^
           sp[7][b & 63] ^ sp[5][(b >> 8) & 63] ^ sp[3][(b >> 16) & 63] ^ sp[1][(b >> 24) & 63];
}

// 16 rounds on rotated halves, keys forwards (encrypt) or backwards; leaves
// the halves swapped as the preoutput block R16 L16 has them.
inline void Rounds(uint32_t& left, uint32_t& right, const DesSchedule* schedule, bool encrypt) {
    const uint32_t* ks = schedule->ks;
    if (encrypt) {
        for (int i = 0; i < 32; i += 4) {
            left ^= F(right, ks + i);
            right ^= F(left, ks + i + 2);
        }
    } else {
        for (int i = 28; i >= 0; i -= 4) {
            left ^= F(right, ks + i + 2);
            right ^= F(left, ks + i);
        }
    }
    std::swap(left, right);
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
    // Laid out for the rotated halves of the rounds: the first word of a
    // round holds groups 6, 4, 2, 0 in bytes 0..3, the second 7, 5, 3, 1.
    for (int r = 0; r < 16; ++r) {
        uint32_t even = 0;
        uint32_t odd = 0;
        for (int byte = 0; byte < 4; ++byte) {
            even |= uint32_t(groups[r][6 - 2 * byte]) << (8 * byte);
            odd |= uint32_t(groups[r][7 - 2 * byte]) << (8 * byte);
        }
        schedule->ks[2 * r] = even;
        schedule->ks[2 * r + 1] = odd;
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
    uint32_t left = Rotated(data[0]);
    uint32_t right = Rotated(data[1]);
    Rounds(left, right, schedule, encrypt != 0);
    data[0] = Unrotated(left);
    data[1] = Unrotated(right);
}

void des_encrypt(uint32_t* data, const DesSchedule* schedule, int encrypt) {
    BlockToWords(CryptBlock(WordsToBlock(data), schedule, encrypt), data);
}

namespace {

// Three stages, the middle one in the other direction, between one initial
// and one final permutation: the final permutation of one stage and the
// initial permutation of the next cancel, each stage's preoutput block is
// the next stage's L0 R0 as it stands, and the halves stay rotated from the
// first round to the last.
void ThreeStages(uint32_t* data, const DesSchedule* first, const DesSchedule* second,
                 const DesSchedule* third, bool outerEncrypt) {
    const uint64_t permuted = des_detail::InitialPermutation(WordsToBlock(data));
    uint32_t left = Rotated(static_cast<uint32_t>(permuted >> 32));
    uint32_t right = Rotated(static_cast<uint32_t>(permuted));
    Rounds(left, right, first, outerEncrypt);
    Rounds(left, right, second, !outerEncrypt);
    Rounds(left, right, third, outerEncrypt);
    BlockToWords(des_detail::FinalPermutation(uint64_t(Unrotated(left)) << 32 | Unrotated(right)), data);
}

}  // namespace

void des_encrypt3(uint32_t* data, const DesSchedule* k1, const DesSchedule* k2, const DesSchedule* k3) {
    ThreeStages(data, k1, k2, k3, true);
}

void des_decrypt3(uint32_t* data, const DesSchedule* k1, const DesSchedule* k2, const DesSchedule* k3) {
    ThreeStages(data, k3, k2, k1, false);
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
