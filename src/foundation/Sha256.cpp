// Streaming front of the SHA-256 functions: counting, buffering of partial
// blocks, padding and the choice of compression engine.

#include "foundation/Sha256.h"

#include <atomic>
#include <cstring>

#include "foundation/detail/Sha256Compress.h"

// Only the first byte is given; the other 63 are zero by aggregate initialization. sha256_finish
// feeds between 1 and 64 bytes of it.
const uint8_t sha256_padding[64] = {0x80};

namespace {

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

// Probes the CPU on each call; ActiveCompress calls it only once, when its static is first
// initialized.
CompressFn DefaultEngine() {
    return sha256_detail::ShaInstructionsPresent() ? &sha256_detail::CompressShaInstructions
                                                   : &sha256_detail::CompressPortable;
}

// Chosen once at start-up; tests and benchmarks may switch it. Relaxed is
// enough: both engines give the same result, so a racing reader is harmless.
std::atomic<CompressFn>& ActiveCompress() {
    // A function-local static is initialized once, thread-safely, on first use, so the probe runs
    // at the first hash rather than during static initialization.
    static std::atomic<CompressFn> active{DefaultEngine()};
    return active;
}

// The context keeps its chaining values in 64-bit words; the engines work
// on 32-bit ones, so every call converts once around a run of blocks.
void CompressBlocks(sha256_context* context, const uint8_t* data, size_t blocks) {
    // The narrowing is exact: the context's words only ever receive 32-bit values, from
    // sha256_starts and from the copy-back below.
    uint32_t state[8];
    for (int i = 0; i < 8; ++i) {
        state[i] = static_cast<uint32_t>(context->state[i]);
    }
    ActiveCompress().load(std::memory_order_relaxed)(state, data, blocks);
    for (int i = 0; i < 8; ++i) {
        context->state[i] = state[i];
    }
}

void PutBigEndian32(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

void sha256_starts(sha256_context* context) {
    // FIPS 180-4 section 5.3.3: the first 32 bits of the fractional parts of
    // the square roots of the first eight primes.
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    context->total[0] = 0;
    context->total[1] = 0;
    for (int i = 0; i < 8; ++i) {
        context->state[i] = kInitial[i];
    }
}

void sha256_process(sha256_context* context, const uint8_t block[64]) {
    CompressBlocks(context, block, 1);
}

void sha256_update(sha256_context* context, const uint8_t* bytes, uint64_t length) {
    if (length == 0) {
        return;
    }
    // Bytes already waiting in the buffer, read before the count is raised. total[0] counts modulo
    // 2^32, a multiple of 64, so its low six bits stay exact after a wrap.
    const size_t filled = static_cast<size_t>(context->total[0] & 0x3F);
    sha256_detail::AddToCount(context->total, length);

    // Example: with 60 bytes waiting and 10 arriving, 4 complete the buffered block, which is
    // compressed, no whole block follows, and the last 6 go to the buffer's start.
    if (filled != 0) {
        const size_t room = 64 - filled;
        if (length < room) {
            std::memcpy(context->buffer + filled, bytes, static_cast<size_t>(length));
            return;
        }
        std::memcpy(context->buffer + filled, bytes, room);
        CompressBlocks(context, context->buffer, 1);
        bytes += room;
        length -= room;
    }
    const uint64_t blocks = length / 64;
    if (blocks != 0) {
        CompressBlocks(context, bytes, static_cast<size_t>(blocks));
        bytes += blocks * 64;
        length -= blocks * 64;
    }
    if (length != 0) {
        std::memcpy(context->buffer, bytes, static_cast<size_t>(length));
    }
}

void sha256_finish(sha256_context* context, uint8_t digest[32]) {
    // The message length in bits as a 64-bit big-endian number, taken before padding changes the
    // count: each wrap of total[0] is 2^32 bytes, which is 8 in the high word. Example: 2^32 + 1
    // bytes give high 8 and low 8.
    const uint32_t high = static_cast<uint32_t>((context->total[0] >> 29) | (context->total[1] << 3));
    const uint32_t low = static_cast<uint32_t>(context->total[0] << 3);
    uint8_t lengthBytes[8];
    PutBigEndian32(high, lengthBytes);
    PutBigEndian32(low, lengthBytes + 4);

    const size_t used = static_cast<size_t>(context->total[0] & 0x3F);
    // Pads until the used bytes reach 56 modulo 64, leaving room for the 8 length bytes. Example:
    // 55 used needs 1 byte and the message ends in one block; 56 used needs 64 bytes, so padding
    // and length span two blocks.
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    sha256_update(context, sha256_padding, padLength);
    sha256_update(context, lengthBytes, 8);

    for (int i = 0; i < 8; ++i) {
        PutBigEndian32(static_cast<uint32_t>(context->state[i]), digest + 4 * i);
    }
}

// The string is sized up front, and each byte is written as its high nibble, then its low one.
std::string Sha256DigestToHex(const uint8_t digest[32]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return text;
}

std::string Sha256Hex(const void* data, size_t length) {
    sha256_context context;
    sha256_starts(&context);
    sha256_update(&context, static_cast<const uint8_t*>(data), length);
    uint8_t digest[32];
    sha256_finish(&context, digest);
    return Sha256DigestToHex(digest);
}

bool Sha256CpuHasShaInstructions() { return sha256_detail::ShaInstructionsPresent(); }

// An engine the CPU cannot run is refused before the store, so the active engine stays as it was.
bool Sha256SelectEngine(ESha256Engine engine) {
    CompressFn chosen = nullptr;
    switch (engine) {
    case ESha256Engine::kAuto:
        chosen = DefaultEngine();
        break;
    case ESha256Engine::kPortable:
        chosen = &sha256_detail::CompressPortable;
        break;
    case ESha256Engine::kShaInstructions:
        if (!sha256_detail::ShaInstructionsPresent()) {
            return false;
        }
        chosen = &sha256_detail::CompressShaInstructions;
        break;
    }
    ActiveCompress().store(chosen, std::memory_order_relaxed);
    return true;
}

// Any engine other than the portable one is reported as kShaInstructions.
ESha256Engine Sha256ActiveEngine() {
    return ActiveCompress().load(std::memory_order_relaxed) == &sha256_detail::CompressPortable
               ? ESha256Engine::kPortable
               : ESha256Engine::kShaInstructions;
}
