#pragma once
// Random bytes from the kernel's source (getrandom), for everything that
// must not be guessed: PINs, identifiers, default passwords, key material.

#include <cstddef>

// Fills all `length` bytes; getrandom() stops short above 256 bytes and can
// be interrupted, so partial reads are continued and EINTR retried. Returns
// false with errno set when the kernel source fails, leaving `data` partly
// filled; the caller logs it, naming what the bytes were for.
[[nodiscard]] bool FillRandomBytes(void* data, size_t length);
