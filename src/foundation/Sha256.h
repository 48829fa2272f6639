#pragma once

// SHA-256 (FIPS 180-4) behind a streaming interface of free functions, so
// that an upload can be hashed while its bytes arrive and a file can be
// hashed piece by piece without holding it in memory. The compression runs
// on the CPU's SHA instructions when they are present and on portable code
// otherwise; both give the same digest.

#include <cstddef>
#include <cstdint>
#include <string>

// One message being hashed. A plain structure owned by the caller (usually a
// local variable); it needs no allocation and no clean-up. One thread at a
// time.
struct sha256_context {
    // total[0]: bytes absorbed modulo 2^32; total[1]: how often it wrapped.
    uint64_t total[2];
    // The eight 32-bit chaining values, one per word.
    uint64_t state[8];
    // The block being filled.
    uint8_t buffer[64];
};

// 0x80 followed by 63 zero bytes: the message padding.
extern const uint8_t sha256_padding[64];

// Starts a new message: clears the counts and loads the initial hash value.
void sha256_starts(sha256_context* context);

// Absorbs `length` bytes (0 does nothing). Whole blocks are compressed
// straight from `bytes`; only a remainder is copied into the context.
// The byte count stays exact for any length, also above 2^32 in one call.
void sha256_update(sha256_context* context, const uint8_t* bytes, uint64_t length);

// Pads the message and writes its 32-byte digest. The context is not
// cleared: start it again before hashing another message.
void sha256_finish(sha256_context* context, uint8_t digest[32]);

// One application of the compression function to a 64-byte block.
void sha256_process(sha256_context* context, const uint8_t block[64]);

// The digest as 64 lower-case hexadecimal digits, two per byte in order.
std::string Sha256DigestToHex(const uint8_t digest[32]);

// The digest of `length` bytes at `data`, as Sha256DigestToHex writes it.
std::string Sha256Hex(const void* data, size_t length);

// Which compression code the functions above use. kAuto picks the SHA
// instructions when the CPU has them.
enum class ESha256Engine { kAuto, kPortable, kShaInstructions };

// True when this CPU has the x86 SHA extensions.
bool Sha256CpuHasShaInstructions();

// Makes every later call use `engine` (process-wide; meant for tests and
// benchmarks). Returns false and changes nothing when the engine cannot run
// on this CPU.
bool Sha256SelectEngine(ESha256Engine engine);

// The engine that calls use now: kPortable or kShaInstructions.
ESha256Engine Sha256ActiveEngine();
