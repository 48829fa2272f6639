// Byte reversal helpers of the cipher library.

#include "crypt/crypto/ByteOrder.h"

uint16_t MirrorBytes16(uint16_t x) {
    return static_cast<uint16_t>((x << 8) | (x >> 8));
}

uint32_t MirrorBytes32(uint32_t x) {
    return (x << 24) | ((x << 8) & 0x00FF0000u) | ((x >> 8) & 0x0000FF00u) | (x >> 24);
}

uint64_t MirrorBytes64(uint64_t x) {
    // Mirrors each 32-bit half and swaps the halves: 0x0102030405060708 becomes
    // 0x0807060504030201.
    return uint64_t(MirrorBytes32(static_cast<uint32_t>(x))) << 32 | MirrorBytes32(static_cast<uint32_t>(x >> 32));
}

// Bytes past the last whole word are left alone; a byteCount of 7 mirrors only words[0].
void LongReverse(uint32_t* words, size_t byteCount) {
    for (size_t i = 0; i < byteCount / 4; ++i) {
        words[i] = MirrorBytes32(words[i]);
    }
}
