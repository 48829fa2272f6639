#pragma once
// Blowfish block cipher (16 rounds), 8-byte blocks. The block functions work
// on two 32-bit halves (left, right). The cipher framework moves bytes in
// and out with BF_ecb_le_encrypt, which reads each half little-endian (left
// half from bytes 0..3): that is this library's established format and
// differs from the usual big-endian Blowfish byte order, which
// BF_CRYPT_API_ecb_encrypt and BF_cbc_encrypt keep.
//
// The schedule is a caller-owned value; the initial P-array and S-boxes (the
// fractional hexadecimal digits of pi) are constant.

#include <cstdint>

// P-array of 18 words and four 256-word S-boxes: 4168 bytes.
struct BlowfishSchedule {
    uint32_t p[18];
    uint32_t s[4][256];
};

static_assert(sizeof(BlowfishSchedule) == 4168, "Blowfish schedule layout");

// Keys the schedule with `length` bytes of `key` (big-endian into the
// P-array, cycling over the key). At most 72 bytes are used; a length of 0 or
// less leaves the schedule at its initial constants mixed with a zero key.
void BF_set_key(BlowfishSchedule* schedule, int length, const unsigned char* key);

// data[0] is the left half, data[1] the right half; both are replaced.
void BF_encrypt(uint32_t* data, const BlowfishSchedule* schedule);
void BF_decrypt(uint32_t* data, const BlowfishSchedule* schedule);

// One 8-byte block, halves little-endian. `encrypt` nonzero encrypts,
// zero decrypts; `in` and `out` may be the same buffer.
void BF_ecb_le_encrypt(const unsigned char* in, unsigned char* out, const BlowfishSchedule* schedule, int encrypt);

// One 8-byte block, halves big-endian (the usual Blowfish byte order).
void BF_CRYPT_API_ecb_encrypt(const unsigned char* in, unsigned char* out, const BlowfishSchedule* schedule,
                              int encrypt);

// CBC over big-endian blocks: `length` bytes, a final partial block is
// zero-padded on encryption (the output then needs room for the whole
// block) and left untouched on decryption. `ivec` (8 bytes) is updated to
// continue the chain.
void BF_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const BlowfishSchedule* schedule,
                    unsigned char* ivec, int encrypt);

// Describes the implementation: "blowfish(ptr2)".
const char* BF_CRYPT_API_options();
