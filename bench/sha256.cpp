// Throughput of our SHA-256 (each compression engine) beside OpenSSL's over
// the same 256 MiB buffer in the same run. Prints MB/s and the ratio to
// OpenSSL; the best of three passes counts, to damp scheduler noise.

#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Sha256.h"

namespace {

// 268435456 bytes, a multiple of both 8 (the fill loop) and 32768 (the pieces loop), so neither
// loop runs past the end.
constexpr size_t kBufferBytes = 256u << 20;
constexpr int kPasses = 3;

double BestMegabytesPerSecond(const std::function<void()>& hashOnce) {
    double best = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        hashOnce();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Decimal megabytes: 268435456 / 1e6 is 268.4 MB, so a pass of 0.5 s gives 536.9 MB/s.
        const double rate = static_cast<double>(kBufferBytes) / 1e6 / elapsed.count();
        if (rate > best) {
            best = rate;
        }
    }
    return best;
}

}  // namespace

int main() {
    std::vector<uint8_t> buffer(kBufferBytes);
    // A fixed seed, so every run hashes the same bytes.
    std::mt19937_64 random(42);
    for (size_t i = 0; i < buffer.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(buffer.data() + i, &word, 8);
    }

    // OpenSSL's digest is the reference each engine's digest must match.
    uint8_t reference[32];
    const double openSsl = BestMegabytesPerSecond([&] { SHA256(buffer.data(), buffer.size(), reference); });
    std::printf("OpenSSL SHA256           %9.1f MB/s\n", openSsl);

    struct Engine {
        const char* name;
        ESha256Engine engine;
    };
    const Engine kEngines[] = {
        {"ours, automatic choice", ESha256Engine::kAuto},
        {"ours, SHA instructions", ESha256Engine::kShaInstructions},
        {"ours, portable", ESha256Engine::kPortable},
    };
    int status = 0;
    for (const Engine& e : kEngines) {
        // The selection is process-wide state that the sha256_* calls use; an engine this CPU
        // lacks is reported and skipped without setting a failing status.
        if (!Sha256SelectEngine(e.engine)) {
            std::printf("%-24s  not available on this CPU\n", e.name);
            continue;
        }
        uint8_t digest[32];
        const double rate = BestMegabytesPerSecond([&] {
            sha256_context context;
            sha256_starts(&context);
            sha256_update(&context, buffer.data(), buffer.size());
            sha256_finish(&context, digest);
        });
        // A mismatch sets exit status 1, but the remaining engines still run.
        const bool same = std::memcmp(digest, reference, 32) == 0;
        std::printf("%-24s %9.1f MB/s  ratio %.2f of OpenSSL%s\n", e.name, rate, rate / openSsl,
                    same ? "" : "  DIGEST DIFFERS");
        if (!same) {
            status = 1;
        }
    }
    // The loop leaves the portable engine selected; restoring automatic choice makes the pieces
    // run use the engine the library picks.
    Sha256SelectEngine(ESha256Engine::kAuto);

    // The way the storage manager hashes a file: 32 KiB pieces into one buffer.
    uint8_t digest[32];
    const double pieces = BestMegabytesPerSecond([&] {
        sha256_context context;
        sha256_starts(&context);
        // 268435456 / 32768 gives 8192 updates into the one context.
        for (size_t offset = 0; offset < buffer.size(); offset += 32768) {
            sha256_update(&context, buffer.data() + offset, 32768);
        }
        sha256_finish(&context, digest);
    });
    std::printf("ours, 32 KiB pieces      %9.1f MB/s  ratio %.2f of OpenSSL\n", pieces, pieces / openSsl);
    // Nonzero only when an engine's digest differed from OpenSSL's; the pieces digest is not
    // compared.
    return status;
}
