// SHA-256 compression on the x86 SHA extensions. Only the function below is
// compiled for those instructions (target attribute), so the rest of the
// build needs no CPU flags; callers check ShaInstructionsPresent() first.
//
// The instructions keep the working variables as two registers, ABEF and
// CDGH, and do two rounds per sha256rnds2; the schedule is computed four
// words at a time with sha256msg1/sha256msg2 in a rolling window of four
// registers.

#include "foundation/detail/Sha256Compress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sha256_detail {

#if defined(__x86_64__) || defined(__i386__)

bool ShaInstructionsPresent() {
    // cpuid leaf 7, sub-leaf 0: EBX bit 29 is SHA. SSE4.1 (leaf 1, ECX bit
    // 19) is needed too for the blend and shuffle around the rounds.
    static const bool present = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 19)) == 0) {
            return false;
        }
        if (__get_cpuid_max(0, nullptr) < 7) {
            return false;
        }
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        return (ebx & (1u << 29)) != 0;
    }();
    return present;
}

__attribute__((target("sha,sse4.1"))) void CompressShaInstructions(uint32_t state[8], const uint8_t* data,
                                                                   size_t blocks) {
    // Swaps the bytes of each 32-bit word: message words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);                 // CDAB
    efgh = _mm_shuffle_epi32(efgh, 0x1B);                 // EFGH reversed
    __m128i state0 = _mm_alignr_epi8(abcd, efgh, 8);      // ABEF
    __m128i state1 = _mm_blend_epi16(efgh, abcd, 0xF0);   // CDGH

    for (; blocks != 0; --blocks, data += 64) {
        const __m128i savedAbef = state0;
        const __m128i savedCdgh = state1;
        __m128i w[4];

#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            if (group < 4) {
                w[group] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
            }
            const __m128i& current = w[group & 3];
            __m128i message = _mm_add_epi32(
                current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            if (group >= 3 && group < 15) {
                // Finish the next four schedule words: W[t-7] term and sigma1.
                __m128i& next = w[(group + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, w[(group + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
            if (group >= 1 && group < 13) {
                // Start the schedule words four groups ahead: the sigma0 term.
                __m128i& older = w[(group + 3) & 3];
                older = _mm_sha256msg1_epu32(older, current);
            }
        }
        state0 = _mm_add_epi32(state0, savedAbef);
        state1 = _mm_add_epi32(state1, savedCdgh);
    }

    const __m128i feba = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);                // DCHG
    abcd = _mm_blend_epi16(feba, state1, 0xF0);              // DCBA in memory order ABCD
    efgh = _mm_alignr_epi8(state1, feba, 8);                 // HGFE in memory order EFGH
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

#else

bool ShaInstructionsPresent() { return false; }

void CompressShaInstructions(uint32_t state[8], const uint8_t* data, size_t blocks) {
    CompressPortable(state, data, blocks);
}

#endif

}  // namespace sha256_detail
