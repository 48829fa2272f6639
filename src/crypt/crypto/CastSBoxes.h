#pragma once
// The eight CAST-128 S-boxes of RFC 2144 appendix A: S1..S4 for the rounds,
// S5..S8 for the key schedule.

#include <cstdint>

extern const uint32_t kCastSBoxes[8][256];

// Whether kCastSBoxes holds the published tables (checked by the first and
// last word of each box, which the RFC prints).
bool CastSBoxesPresent();
