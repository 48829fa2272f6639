// CAST-128 (RFC 2144): a 16-round Feistel cipher whose round function is
// one of three types in turn, with a masking and a rotation subkey per round;
// keys of 80 bits or fewer run 12 rounds.

#include "crypt/crypto/Cast.h"

#include <atomic>
#include <cstring>

#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/CastSBoxes.h"
#include "crypt/crypto/detail/Cbc64.h"
#include "foundation/CVRLog.h"

namespace {

// Bit 8 of the first rotation subkey marks a short (12-round) key.
constexpr uint32_t kShortKeyFlag = 0x100;

// S[0]..S[3] are S1..S4, used by the rounds; S[4]..S[7] are S5..S8, used only by ScheduleHalf.
const auto& S = kCastSBoxes;

// Numbered from the top byte, the opposite of Byte in ByteOrder.h, so B(i, 0) is the RFC's Ia.
inline uint8_t B(uint32_t w, int n) {  // byte n, 0 the most significant
    return static_cast<uint8_t>(w >> (24 - 8 * n));
}

// The rotation uses only the low five bits of kr, so the short-key flag kept in bit 8 of data[16]
// never changes round 0.
inline uint32_t F1(uint32_t d, uint32_t km, uint32_t kr) {
    const uint32_t i = RotateLeft32(km + d, kr & 31);
    return ((S[0][B(i, 0)] ^ S[1][B(i, 1)]) - S[2][B(i, 2)]) + S[3][B(i, 3)];
}

inline uint32_t F2(uint32_t d, uint32_t km, uint32_t kr) {
    const uint32_t i = RotateLeft32(km ^ d, kr & 31);
    return ((S[0][B(i, 0)] - S[1][B(i, 1)]) + S[2][B(i, 2)]) ^ S[3][B(i, 3)];
}

inline uint32_t F3(uint32_t d, uint32_t km, uint32_t kr) {
    const uint32_t i = RotateLeft32(km - d, kr & 31);
    return ((S[0][B(i, 0)] + S[1][B(i, 1)]) ^ S[2][B(i, 2)]) - S[3][B(i, 3)];
}

// i % 3 picks the round type: rounds 0, 3, 6, ... use F1, rounds 1, 4, ... use F2, and the rest
// use F3. For example, index 4 gives 4 % 3 = 1, so F2 runs with data[4] and data[20].
inline uint32_t Round(int i, uint32_t d, const CastSchedule* s) {
    const uint32_t km = s->data[i];
    const uint32_t kr = s->data[16 + i];
    switch (i % 3) {
        case 0:
            return F1(d, km, kr);
        case 1:
            return F2(d, km, kr);
        default:
            return F3(d, km, kr);
    }
}

// Reads the flag that CAST_set_key sets for keys of 10 bytes or fewer.
inline int Rounds(const CastSchedule* s) {
    return (s->data[16] & kShortKeyFlag) ? 12 : 16;
}

// One half of the key schedule (RFC 2144 section 2.4): from x, sixteen
// subkeys into k; x is updated for the next call.
void ScheduleHalf(uint8_t* x, uint32_t* k) {
    const auto& S5 = S[4];
    const auto& S6 = S[5];
    const auto& S7 = S[6];
    const auto& S8 = S[7];
    // z is scratch space. x is both consumed and rewritten, so after the call it holds the state
    // the second call starts from.
    uint8_t z[16];
    auto word = [](const uint8_t* p) { return LoadBe32(p); };
    auto put = [](uint8_t* p, uint32_t v) { StoreBe32(p, v); };

    // Each put stores a big-endian word that the following lines read back bytewise, so these four
    // steps must run in this order.
    put(z + 0, word(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
    put(z + 4, word(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
    put(z + 8, word(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
    put(z + 12, word(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
    k[0] = S5[z[8]] ^ S6[z[9]] ^ S7[z[7]] ^ S8[z[6]] ^ S5[z[2]];
    k[1] = S5[z[10]] ^ S6[z[11]] ^ S7[z[5]] ^ S8[z[4]] ^ S6[z[6]];
    k[2] = S5[z[12]] ^ S6[z[13]] ^ S7[z[3]] ^ S8[z[2]] ^ S7[z[9]];
    k[3] = S5[z[14]] ^ S6[z[15]] ^ S7[z[1]] ^ S8[z[0]] ^ S8[z[12]];

    put(x + 0, word(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
    put(x + 4, word(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
    put(x + 8, word(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
    put(x + 12, word(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
    k[4] = S5[x[3]] ^ S6[x[2]] ^ S7[x[12]] ^ S8[x[13]] ^ S5[x[8]];
    k[5] = S5[x[1]] ^ S6[x[0]] ^ S7[x[14]] ^ S8[x[15]] ^ S6[x[13]];
    k[6] = S5[x[7]] ^ S6[x[6]] ^ S7[x[8]] ^ S8[x[9]] ^ S7[x[3]];
    k[7] = S5[x[5]] ^ S6[x[4]] ^ S7[x[10]] ^ S8[x[11]] ^ S8[x[7]];

    put(z + 0, word(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
    put(z + 4, word(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
    put(z + 8, word(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
    put(z + 12, word(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
    k[8] = S5[z[3]] ^ S6[z[2]] ^ S7[z[12]] ^ S8[z[13]] ^ S5[z[9]];
    k[9] = S5[z[1]] ^ S6[z[0]] ^ S7[z[14]] ^ S8[z[15]] ^ S6[z[12]];
    k[10] = S5[z[7]] ^ S6[z[6]] ^ S7[z[8]] ^ S8[z[9]] ^ S7[z[2]];
    k[11] = S5[z[5]] ^ S6[z[4]] ^ S7[z[10]] ^ S8[z[11]] ^ S8[z[6]];

    put(x + 0, word(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
    put(x + 4, word(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
    put(x + 8, word(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
    put(x + 12, word(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
    k[12] = S5[x[8]] ^ S6[x[9]] ^ S7[x[7]] ^ S8[x[6]] ^ S5[x[3]];
    k[13] = S5[x[10]] ^ S6[x[11]] ^ S7[x[5]] ^ S8[x[4]] ^ S6[x[7]];
    k[14] = S5[x[12]] ^ S6[x[13]] ^ S7[x[3]] ^ S8[x[2]] ^ S7[x[8]];
    k[15] = S5[x[14]] ^ S6[x[15]] ^ S7[x[1]] ^ S8[x[0]] ^ S8[x[13]];

    // The volatile stores keep the zeroing of the key-derived scratch from being optimised away.
    volatile uint8_t* wipe = z;
    for (size_t i = 0; i < sizeof z; ++i) {
        wipe[i] = 0;
    }
}

// One Feistel round per pass. The last round's halves are written back swapped (left gets r),
// which undoes the final exchange.
void EncryptHalves(uint32_t& left, uint32_t& right, const CastSchedule* s) {
    uint32_t l = left;
    uint32_t r = right;
    const int rounds = Rounds(s);
    for (int i = 0; i < rounds; ++i) {
        const uint32_t next = l ^ Round(i, r, s);
        l = r;
        r = next;
    }
    left = r;
    right = l;
}

// Runs the same rounds with the round index descending, so round types and subkeys match those of
// encryption in reverse.
void DecryptHalves(uint32_t& left, uint32_t& right, const CastSchedule* s) {
    uint32_t l = left;
    uint32_t r = right;
    for (int i = Rounds(s) - 1; i >= 0; --i) {
        const uint32_t next = l ^ Round(i, r, s);
        l = r;
        r = next;
    }
    left = r;
    right = l;
}

}  // namespace

int CAST_tables_present() {
    return CastSBoxesPresent() ? 1 : 0;
}

// Without the S-boxes the schedule is still built, but the result is not CAST-128. The atomic
// exchange makes only the first such call, across all threads, write the log line.
void CAST_set_key(CastSchedule* schedule, int length, const unsigned char* key) {
    if (!CastSBoxesPresent()) {
        static std::atomic<bool> s_logged{false};
        if (!s_logged.exchange(true)) {
            CVRLog::LogData("CAST_set_key: the CAST-128 S-boxes are missing from this build; the cipher is unusable");
        }
    }
    if (length < 0) {
        length = 0;
    }
    if (length > 16) {
        length = 16;
    }
    // The zero initialisation supplies the right-hand zero padding for keys shorter than 16 bytes.
    uint8_t x[16] = {};
    if (length > 0) {
        std::memcpy(x, key, static_cast<size_t>(length));
    }
    uint32_t k[32];
    // The first call yields the masking subkeys. The second, starting from the x that the first
    // left behind, yields the words whose low five bits become the rotation subkeys.
    ScheduleHalf(x, k);
    ScheduleHalf(x, k + 16);
    std::memcpy(schedule->data, k, 16 * sizeof(uint32_t));
    for (int i = 0; i < 16; ++i) {
        schedule->data[16 + i] = k[16 + i] & 31;
    }
    // 10 bytes is 80 bits: a 10-byte key runs 12 rounds, an 11-byte key 16. The flag sits in bit
    // 8, above the five bits the rotation reads.
    if (length <= 10) {
        schedule->data[16] |= kShortKeyFlag;
    }
    volatile uint8_t* wipeX = x;
    for (size_t i = 0; i < sizeof x; ++i) {
        wipeX[i] = 0;
    }
    volatile uint32_t* wipeK = k;
    for (int i = 0; i < 32; ++i) {
        wipeK[i] = 0;
    }
}

void CAST_encrypt(uint32_t* data, const CastSchedule* schedule) {
    EncryptHalves(data[0], data[1], schedule);
}

void CAST_decrypt(uint32_t* data, const CastSchedule* schedule) {
    DecryptHalves(data[0], data[1], schedule);
}

void CAST_ecb_encrypt(const unsigned char* in, unsigned char* out, const CastSchedule* schedule, int encrypt) {
    uint32_t l = LoadBe32(in);
    uint32_t r = LoadBe32(in + 4);
    if (encrypt) {
        EncryptHalves(l, r, schedule);
    } else {
        DecryptHalves(l, r, schedule);
    }
    StoreBe32(out, l);
    StoreBe32(out + 4, r);
}

// The shared CBC template runs the block functions on big-endian halves and handles partial blocks
// and the ivec update.
void CAST_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const CastSchedule* schedule,
                      unsigned char* ivec, int encrypt) {
    crypto_detail::Cbc64BigEndian<CastSchedule, EncryptHalves, DecryptHalves>(
        in, out, length, schedule, ivec, encrypt);
}
