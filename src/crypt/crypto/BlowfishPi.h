#pragma once
// The initial Blowfish schedule: the P-array and the four S-boxes filled, in
// that order, with the fractional hexadecimal digits of pi.

#include "crypt/crypto/Blowfish.h"

// Computed on the first call (thread-safe) and constant afterwards.
const BlowfishSchedule& BlowfishInitialSchedule();
