// The digits of pi behind Blowfish's initial schedule, computed instead of
// typed: 1042 words of fraction need about 33,400 bits of pi, which Machin's
// formula pi = 16 atan(1/5) - 4 atan(1/239) gives with plain fixed-point
// arithmetic on word arrays in a few milliseconds. Three guard words absorb
// the truncation of every division (each loses under one unit in the last
// place, over some ten thousand series terms).

#include "crypt/crypto/BlowfishPi.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kFractionWords = 18 + 4 * 256;
constexpr size_t kGuardWords = 3;
// Word 0 is the integer part; the fraction follows, most significant first.
constexpr size_t kWords = 1 + kFractionWords + kGuardWords;

using Fixed = std::vector<uint32_t>;

// a /= d; returns whether the result is zero. `first` is the index of the
// first word that may be nonzero, kept up to date to skip leading zeros.
bool DivideSmall(Fixed& a, uint32_t d, size_t& first) {
    uint64_t rem = 0;
    for (size_t i = first; i < kWords; ++i) {
        const uint64_t cur = rem << 32 | a[i];
        a[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    while (first < kWords && a[first] == 0) {
        ++first;
    }
    return first == kWords;
}

void Add(Fixed& a, const Fixed& b, size_t first) {
    uint64_t carry = 0;
    for (size_t i = kWords; i-- > 0;) {
        if (i < first && carry == 0) {
            break;
        }
        const uint64_t sum = uint64_t(a[i]) + b[i] + carry;
        a[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
}

void Subtract(Fixed& a, const Fixed& b, size_t first) {
    uint64_t borrow = 0;
    for (size_t i = kWords; i-- > 0;) {
        if (i < first && borrow == 0) {
            break;
        }
        const uint64_t diff = uint64_t(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint32_t>(diff);
        borrow = (diff >> 32) & 1;
    }
}

// factor * atan(1/x) by its Taylor series.
Fixed ArcTanInverse(uint32_t factor, uint32_t x) {
    Fixed sum(kWords, 0);
    Fixed power(kWords, 0);
    Fixed term(kWords, 0);
    size_t powerFirst = 0;
    power[0] = factor;
    DivideSmall(power, x, powerFirst);
    const uint32_t xSquared = x * x;
    for (uint32_t k = 0;; ++k) {
        std::memcpy(term.data(), power.data(), kWords * sizeof(uint32_t));
        size_t termFirst = powerFirst;
        if (DivideSmall(term, 2 * k + 1, termFirst)) {
            break;
        }
        if (k % 2 == 0) {
            Add(sum, term, termFirst);
        } else {
            Subtract(sum, term, termFirst);
        }
        if (DivideSmall(power, xSquared, powerFirst)) {
            break;
        }
    }
    return sum;
}

BlowfishSchedule s_initial;
std::once_flag s_initialOnce;

void ComputeInitial() {
    Fixed pi = ArcTanInverse(16, 5);
    const Fixed b = ArcTanInverse(4, 239);
    Subtract(pi, b, 0);
    const uint32_t* digits = pi.data() + 1;
    std::memcpy(s_initial.p, digits, sizeof s_initial.p);
    std::memcpy(s_initial.s, digits + 18, sizeof s_initial.s);
}

}  // namespace

const BlowfishSchedule& BlowfishInitialSchedule() {
    std::call_once(s_initialOnce, ComputeInitial);
    return s_initial;
}
