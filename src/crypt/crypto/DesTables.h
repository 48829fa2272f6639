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

// The cipher function f(R, K) with K given as its eight 6-bit groups.
uint32_t Feistel(uint32_t right, const uint8_t* subkeyGroups);

// The 16 round keys of a 64-bit key (parity bits ignored), each as eight
// 6-bit groups B1..B8.
void RoundKeys(uint64_t key, uint8_t (*groups)[8]);

}  // namespace des_detail
