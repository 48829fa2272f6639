#pragma once
// The tables of FIPS 46-3 that DES is built from, as the standard prints
// them (bit 1 is the most significant bit of a block), and the round
// functions derived from them at compile time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace des_detail {

// 64 bits through the initial or final permutation, bit 1 the MSB.
uint64_t InitialPermutation(uint64_t block);
uint64_t FinalPermutation(uint64_t block);

// S-box j combined with the permutation P: the output of f(R, K) that the
// 6-bit input x (b1 the most significant bit) of box j contributes. Here
// every entry is rotated right by 3 bits, the form in which the rounds keep
// their halves (see Des.cpp).
using SpTables = std::array<std::array<uint32_t, 64>, 8>;
extern const SpTables kSpRotated;

// The 16 round keys of a 64-bit key (parity bits ignored), each as eight
// 6-bit groups B1..B8.
void RoundKeys(uint64_t key, uint8_t (*groups)[8]);

}  // namespace des_detail
