#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value all
// ones, final inversion), for the header check and the CBC whitening. The
// table is built from the polynomial at compile time.

#include <cstddef>
#include <cstdint>

// The CRC of `length` bytes; 0 for length 0.
uint32_t cryptcrc32(const unsigned char* data, size_t length);

// The CRC of the four bytes at `data`, in memory order.
uint32_t crc32int(const void* data);

// 1 when the register run over the 1024 bytes of the table itself (without
// the final inversion) gives 0x903061EC on two runs in a row, else 0.
int crc32_selftests();
