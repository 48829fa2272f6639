// Serpent in its bitslice form: the four 32-bit words of the state are four
// bit planes, and S-box n is applied to the 32 nibbles (bit j of words 0..3,
// word 0 the least significant bit of the nibble) at once, by the short
// boolean programs of detail/SerpentBoxes.h. The 32 rounds are laid out at
// compile time, each with its own box.

#include "crypt/crypto/Serpent.h"

#include <cstring>

#include "crypt/crypto/ByteOrder.h"
#include "crypt/crypto/detail/SerpentBoxes.h"

namespace {

constexpr uint32_t kPhi = 0x9E3779B9u;

using serpent_detail::kBoxes;

// The state: four bit planes, kept in four variables rather than an array
// so that they stay in registers as plain words.
struct State {
    uint32_t a, b, c, d;
};

// Box N, and its inverse, of the round. N is a constant, so the call
// through the table is a direct one and the program is laid out in place.
template <int N>
inline void ApplyBox(State& s) {
    serpent_detail::kBoxes[N](s.a, s.b, s.c, s.d);
}

template <int N>
inline void ApplyInverseBox(State& s) {
    serpent_detail::kInverseBoxes[N](s.a, s.b, s.c, s.d);
}

inline void LinearTransform(State& s) {
    s.a = RotateLeft32(s.a, 13);
    s.c = RotateLeft32(s.c, 3);
    s.b ^= s.a ^ s.c;
    s.d ^= s.c ^ (s.a << 3);
    s.b = RotateLeft32(s.b, 1);
    s.d = RotateLeft32(s.d, 7);
    s.a ^= s.b ^ s.d;
    s.c ^= s.d ^ (s.b << 7);
    s.a = RotateLeft32(s.a, 5);
    s.c = RotateLeft32(s.c, 22);
}

inline void InverseLinearTransform(State& s) {
    s.c = RotateRight32(s.c, 22);
    s.a = RotateRight32(s.a, 5);
    s.c ^= s.d ^ (s.b << 7);
    s.a ^= s.b ^ s.d;
    s.d = RotateRight32(s.d, 7);
    s.b = RotateRight32(s.b, 1);
    s.d ^= s.c ^ (s.a << 3);
    s.b ^= s.a ^ s.c;
    s.c = RotateRight32(s.c, 3);
    s.a = RotateRight32(s.a, 13);
}

inline void AddKey(State& s, const uint32_t* k) {
    s.a ^= k[0];
    s.b ^= k[1];
    s.c ^= k[2];
    s.d ^= k[3];
}

template <int R>
inline void EncryptRounds(State& s, const uint32_t* k) {
    if constexpr (R < 32) {
        AddKey(s, k + 4 * R);
        ApplyBox<R % 8>(s);
        if constexpr (R < 31) {
            LinearTransform(s);
        }
        EncryptRounds<R + 1>(s, k);
    }
}

template <int R>
inline void DecryptRounds(State& s, const uint32_t* k) {
    if constexpr (R >= 0) {
        if constexpr (R < 31) {
            InverseLinearTransform(s);
        }
        ApplyInverseBox<R % 8>(s);
        AddKey(s, k + 4 * R);
        DecryptRounds<R - 1>(s, k);
    }
}

inline State Load(const unsigned char* in) {
    return State{LoadLe32(in), LoadLe32(in + 4), LoadLe32(in + 8), LoadLe32(in + 12)};
}

inline void Store(const State& s, unsigned char* out) {
    StoreLe32(out, s.a);
    StoreLe32(out + 4, s.b);
    StoreLe32(out + 8, s.c);
    StoreLe32(out + 12, s.d);
}

}  // namespace

void serpent_set_key(const unsigned char* key, int keyBits, SerpentSchedule* schedule) {
    if (keyBits < 0) {
        keyBits = 0;
    }
    if (keyBits > 256) {
        keyBits = 256;
    }
    unsigned char padded[32] = {};
    if (keyBits > 0) {
        std::memcpy(padded, key, static_cast<size_t>((keyBits + 7) / 8));
    }
    if (keyBits < 256) {
        // Keep the key's own bits, then one 1 bit and zeros above them.
        padded[keyBits / 8] &= static_cast<unsigned char>((1u << (keyBits % 8)) - 1);
        padded[keyBits / 8] |= static_cast<unsigned char>(1u << (keyBits % 8));
    }
    uint32_t* w = schedule->words;
    for (int i = 0; i < 8; ++i) {
        w[i] = LoadLe32(padded + 4 * i);
    }
    // w[8 + i] is the paper's w_i; w[0..7] its w_-8 .. w_-1.
    for (int i = 0; i < 132; ++i) {
        w[8 + i] = RotateLeft32(w[i] ^ w[i + 3] ^ w[i + 5] ^ w[i + 7] ^ kPhi ^ static_cast<uint32_t>(i), 11);
    }
    for (int k = 0; k < 33; ++k) {
        uint32_t* q = w + 8 + 4 * k;
        kBoxes[(3 - k) & 7](q[0], q[1], q[2], q[3]);
    }
    volatile unsigned char* wipe = padded;
    for (size_t i = 0; i < sizeof padded; ++i) {
        wipe[i] = 0;
    }
}

void serpent_encrypt(const unsigned char* in, unsigned char* out, const SerpentSchedule* schedule) {
    const uint32_t* k = schedule->words + 8;
    State s = Load(in);
    EncryptRounds<0>(s, k);
    AddKey(s, k + 4 * 32);
    Store(s, out);
}

void serpent_decrypt(const unsigned char* in, unsigned char* out, const SerpentSchedule* schedule) {
    const uint32_t* k = schedule->words + 8;
    State s = Load(in);
    AddKey(s, k + 4 * 32);
    DecryptRounds<31>(s, k);
    Store(s, out);
}
