#pragma once
// Random bytes and identifiers from the kernel's random source, for the PIN
// and the installation's identifier.

#include <cstddef>
#include <string>

// Fills `length` bytes from getrandom. False (logged) when the kernel source
// fails, which should never happen on a running system.
bool FillKernelRandom(void* destination, size_t length);

// A random (version 4) UUID in the usual 36-character lower-case text, or an
// empty text when the random source fails.
std::string MakeRandomUuid();
