// Throughput of the cipher primitives on one core: MB/s per block function
// and key setups per second, printed as plain figures.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "crypt/crypto/Aes.h"
#include "crypt/crypto/Blowfish.h"
#include "crypt/crypto/Crc.h"
#include "crypt/crypto/Des.h"
#include "crypt/crypto/Rmd160.h"
#include "crypt/crypto/Serpent.h"
#include "crypt/crypto/Sha1.h"
#include "crypt/crypto/Twofish.h"
#include "crypt/crypto/Whirlpool.h"

namespace {

// Runs `work` over `bytes` bytes repeatedly for about a quarter second and
// prints MB/s.
void Measure(const char* name, size_t bytes, const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    size_t rounds = 0;
    const auto start = Clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(250)) {
        work();
        ++rounds;
        now = Clock::now();
    }
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::printf("%-28s %10.1f MB/s\n", name, double(bytes) * double(rounds) / seconds / 1e6);
}

}  // namespace

int main() {
    constexpr size_t kSize = 64 * 1024;
    std::vector<unsigned char> buffer(kSize, 0x5A);
    unsigned char key[64];
    for (int i = 0; i < 64; ++i) {
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    }

    AesEncryptSchedule aesEnc;
    AesDecryptSchedule aesDec;
    (void)aes_encrypt_key(key, 16, &aesEnc);
    (void)aes_decrypt_key(key, 16, &aesDec);
    Measure("AES-128 encrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 16) aes_encrypt(&buffer[i], &buffer[i], &aesEnc);
    });
    Measure("AES-128 decrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 16) aes_decrypt(&buffer[i], &buffer[i], &aesDec);
    });
    (void)aes_encrypt_key(key, 32, &aesEnc);
    Measure("AES-256 encrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 16) aes_encrypt(&buffer[i], &buffer[i], &aesEnc);
    });

    SerpentSchedule serpent;
    serpent_set_key(key, 256, &serpent);
    Measure("Serpent encrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 16) serpent_encrypt(&buffer[i], &buffer[i], &serpent);
    });

    static TwofishSchedule twofish;
    twofish_set_key(&twofish, key, 256);
    Measure("Twofish encrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 16) twofish_encrypt(&twofish, &buffer[i], &buffer[i]);
    });

    static BlowfishSchedule blowfish;
    BF_set_key(&blowfish, 56, key);
    Measure("Blowfish encrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 8) BF_ecb_le_encrypt(&buffer[i], &buffer[i], &blowfish, 1);
    });

    DesSchedule d1, d2, d3;
    (void)des_set_key(key, &d1);
    (void)des_set_key(key + 8, &d2);
    (void)des_set_key(key + 16, &d3);
    Measure("Triple DES encrypt", kSize, [&] {
        for (size_t i = 0; i < kSize; i += 8) des_ecb3_encrypt(&buffer[i], &buffer[i], &d1, &d2, &d3, 1);
    });

    unsigned char digest[64];
    Measure("SHA-1", kSize, [&] { sha1(digest, buffer.data(), kSize); });
    Measure("RIPEMD-160", kSize, [&] {
        Rmd160Context c;
        RMD160Init(&c);
        RMD160Update(&c, buffer.data(), kSize);
        RMD160Final(digest, &c);
    });
    Measure("Whirlpool", kSize, [&] {
        WhirlpoolContext c;
        WHIRLPOOL_init(&c);
        WHIRLPOOL_add(buffer.data(), kSize * 8, &c);
        WHIRLPOOL_finalize(&c, digest);
    });
    volatile uint32_t sink = 0;
    Measure("CRC-32", kSize, [&] { sink = sink + cryptcrc32(buffer.data(), kSize); });
    Measure("AES-128 key setup (x1000)", 1000 * 16, [&] {
        for (int i = 0; i < 1000; ++i) (void)aes_decrypt_key(key, 16, &aesDec);
    });
    return 0;
}
