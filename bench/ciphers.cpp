// Throughput of every cipher primitive of the library on one core beside
// OpenSSL's and libgcrypt's on the same machine: MB/s of each and our speed
// as a ratio of theirs. Block ciphers run ECB over a 64 KiB buffer, both
// directions (ours one block per call, as the cipher modes call them);
// hashes digest the whole buffer. A "-" is an algorithm the other library
// does not offer here.
//
// Times are the thread's CPU time, so other work on a shared machine costs
// little accuracy; each contender runs in short slices that alternate with
// ours, and the medians are compared.
//
// AES is compared without AES-NI on both sides (ours is portable table
// code): the program runs itself again with OpenSSL's capability mask set,
// and asks libgcrypt to leave the instructions alone.
//
// Usage: bench_ciphers [rounds]   (default 7)

#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypt/crypto/Aes.h"
#include "crypt/crypto/Blowfish.h"
#include "crypt/crypto/Cast.h"
#include "crypt/crypto/Crc.h"
#include "crypt/crypto/Des.h"
#include "crypt/crypto/Rmd160.h"
#include "crypt/crypto/Serpent.h"
#include "crypt/crypto/Sha1.h"
#include "crypt/crypto/Twofish.h"
#include "crypt/crypto/Whirlpool.h"
#include "support/BenchStatistics.h"

namespace {

using test_support::Median;

constexpr size_t kSize = 64 * 1024;
constexpr double kSliceSeconds = 0.03;

// OpenSSL reads this mask once, when it loads: bits 57 and 33 of the first
// word are AES-NI and PCLMULQDQ.
constexpr char kOpenSslMask[] = "OPENSSL_ia32cap";
constexpr char kWithoutAesNi[] = "~0x200000200000000";

using Work = std::function<void()>;  // processes kSize bytes once

double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// MB/s of one slice of `work`.
double Slice(const Work& work) {
    const double start = ThreadSeconds();
    size_t rounds = 0;
    double now = start;
    while (now - start < kSliceSeconds) {
        work();
        ++rounds;
        now = ThreadSeconds();
    }
    return static_cast<double>(kSize) * static_cast<double>(rounds) / (now - start) / 1e6;
}

struct Contender {
    std::string name;
    Work work;  // empty: this library does not offer the algorithm here
};

// Prints our MB/s, each contender's, and our speed as a ratio of theirs.
void Compare(const char* what, const Work& ours, const std::vector<Contender>& others,
             int rounds) {
    std::vector<double> mine;
    std::vector<std::vector<double>> theirs(others.size());
    for (int round = 0; round < rounds; ++round) {
        // Ours first in even rounds and last in odd ones.
        if (round % 2 == 0) {
            mine.push_back(Slice(ours));
        }
        for (size_t i = 0; i < others.size(); ++i) {
            if (others[i].work) {
                theirs[i].push_back(Slice(others[i].work));
            }
        }
        if (round % 2 == 1) {
            mine.push_back(Slice(ours));
        }
    }
    const double ourRate = Median(mine);
    std::printf("%-22s %8.1f MB/s", what, ourRate);
    for (size_t i = 0; i < others.size(); ++i) {
        if (!others[i].work) {
            std::printf(" | %-9s        -           ", others[i].name.c_str());
            continue;
        }
        const double rate = Median(theirs[i]);
        std::printf(" | %-9s %8.1f MB/s %5.2fx", others[i].name.c_str(), rate, ourRate / rate);
    }
    std::printf("\n");
}

// ----- OpenSSL -----

Work OpenSslCipher(const char* name, const unsigned char* key, std::vector<unsigned char>& buffer,
                   bool encrypt = true) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) {
        return Work();
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (EVP_CipherInit_ex(context, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) {
        return Work();
    }
    EVP_CIPHER_CTX_set_padding(context, 0);
    // The contexts live as long as the program.
    return [context, &buffer] {
        int length = 0;
        (void)EVP_CipherUpdate(context, buffer.data(), &length, buffer.data(),
                               static_cast<int>(buffer.size()));
    };
}

Work OpenSslDigest(const char* name, const std::vector<unsigned char>& buffer) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        return Work();
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    return [md, context, &buffer] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestInit_ex(context, md, nullptr);
        EVP_DigestUpdate(context, buffer.data(), buffer.size());
        EVP_DigestFinal_ex(context, digest, &length);
    };
}

// ----- libgcrypt -----

Work GcryCipher(int algorithm, const unsigned char* key, size_t keyLength,
                std::vector<unsigned char>& buffer, bool encrypt = true) {
    gcry_cipher_hd_t handle = nullptr;
    if (gcry_cipher_open(&handle, algorithm, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
        gcry_cipher_setkey(handle, key, keyLength) != 0) {
        return Work();
    }
    if (encrypt) {
        return [handle, &buffer] {
            (void)gcry_cipher_encrypt(handle, buffer.data(), buffer.size(), nullptr, 0);
        };
    }
    return [handle, &buffer] {
        (void)gcry_cipher_decrypt(handle, buffer.data(), buffer.size(), nullptr, 0);
    };
}

// Both other libraries for one block cipher, encrypting or decrypting;
// OpenSSL only when it is given a name.
std::vector<Contender> Others(const char* openSslName, int gcryAlgorithm,
                              const unsigned char* key, size_t keyLength,
                              std::vector<unsigned char>& buffer, bool encrypt) {
    return {{"OpenSSL", openSslName == nullptr ? Work()
                                               : OpenSslCipher(openSslName, key, buffer, encrypt)},
            {"libgcrypt", GcryCipher(gcryAlgorithm, key, keyLength, buffer, encrypt)}};
}

Work GcryDigest(int algorithm, const std::vector<unsigned char>& buffer) {
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, algorithm, 0) != 0) {
        return Work();
    }
    return [handle, &buffer] {
        gcry_md_reset(handle);
        gcry_md_write(handle, buffer.data(), buffer.size());
        (void)gcry_md_read(handle, 0);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kOpenSslMask) == nullptr) {
        ::setenv(kOpenSslMask, kWithoutAesNi, 1);
        ::execv("/proc/self/exe", argv);
        std::perror("bench_ciphers: cannot run itself again without AES-NI for OpenSSL");
        return 1;
    }
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;

    gcry_control(GCRYCTL_DISABLE_HWF, "intel-aesni", nullptr);
    if (gcry_check_version(nullptr) == nullptr) {
        std::fprintf(stderr, "libgcrypt did not start\n");
        return 1;
    }
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // Whirlpool, single DES, Blowfish and CAST-128 live in OpenSSL's legacy
    // provider; the default one stays loaded for everything else.
    (void)OSSL_PROVIDER_load(nullptr, "default");
    (void)OSSL_PROVIDER_load(nullptr, "legacy");

    std::vector<unsigned char> buffer(kSize, 0x5A);
    std::vector<unsigned char> scratch(kSize, 0x5A);  // the other libraries' buffer
    unsigned char key[64];
    for (int i = 0; i < 64; ++i) {
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    std::printf("one core, %zu KiB buffer, medians of %d alternating slices of %.0f ms CPU\n",
                kSize / 1024, rounds, kSliceSeconds * 1e3);

    // Every block cipher of the library, both directions, one block per
    // call as the cipher modes call them.
    struct Aes {
        const char* name;
        int bytes;
        const char* openSsl;
        int gcry;
    };
    for (const Aes& aes : {Aes{"AES-128", 16, "AES-128-ECB", GCRY_CIPHER_AES},
                           Aes{"AES-192", 24, "AES-192-ECB", GCRY_CIPHER_AES192},
                           Aes{"AES-256", 32, "AES-256-ECB", GCRY_CIPHER_AES256}}) {
        AesEncryptSchedule aesEnc;
        AesDecryptSchedule aesDec;
        (void)aes_encrypt_key(key, aes.bytes, &aesEnc);
        (void)aes_decrypt_key(key, aes.bytes, &aesDec);
        Compare((std::string(aes.name) + " encrypt").c_str(),
                [&] {
                    for (size_t i = 0; i < kSize; i += 16) {
                        aes_encrypt(&buffer[i], &buffer[i], &aesEnc);
                    }
                },
                Others(aes.openSsl, aes.gcry, key, aes.bytes, scratch, true), rounds);
        Compare((std::string(aes.name) + " decrypt").c_str(),
                [&] {
                    for (size_t i = 0; i < kSize; i += 16) {
                        aes_decrypt(&buffer[i], &buffer[i], &aesDec);
                    }
                },
                Others(aes.openSsl, aes.gcry, key, aes.bytes, scratch, false), rounds);
    }

    SerpentSchedule serpent;
    serpent_set_key(key, 256, &serpent);
    Compare("Serpent encrypt",
            [&] {
                for (size_t i = 0; i < kSize; i += 16) {
                    serpent_encrypt(&buffer[i], &buffer[i], &serpent);
                }
            },
            Others(nullptr, GCRY_CIPHER_SERPENT256, key, 32, scratch, true), rounds);
    Compare("Serpent decrypt",
            [&] {
                for (size_t i = 0; i < kSize; i += 16) {
                    serpent_decrypt(&buffer[i], &buffer[i], &serpent);
                }
            },
            Others(nullptr, GCRY_CIPHER_SERPENT256, key, 32, scratch, false), rounds);

    static TwofishSchedule twofish;
    twofish_set_key(&twofish, key, 256);
    Compare("Twofish encrypt",
            [&] {
                for (size_t i = 0; i < kSize; i += 16) {
                    twofish_encrypt(&twofish, &buffer[i], &buffer[i]);
                }
            },
            Others(nullptr, GCRY_CIPHER_TWOFISH, key, 32, scratch, true), rounds);
    Compare("Twofish decrypt",
            [&] {
                for (size_t i = 0; i < kSize; i += 16) {
                    twofish_decrypt(&twofish, &buffer[i], &buffer[i]);
                }
            },
            Others(nullptr, GCRY_CIPHER_TWOFISH, key, 32, scratch, false), rounds);

    static BlowfishSchedule blowfish;
    BF_set_key(&blowfish, 56, key);
    for (int encrypt : {1, 0}) {
        Compare(encrypt ? "Blowfish encrypt" : "Blowfish decrypt",
                [&] {
                    for (size_t i = 0; i < kSize; i += 8) {
                        BF_ecb_le_encrypt(&buffer[i], &buffer[i], &blowfish, encrypt);
                    }
                },
                Others("BF-ECB", GCRY_CIPHER_BLOWFISH, key, 16, scratch, encrypt != 0), rounds);
    }

    CastSchedule cast;
    CAST_set_key(&cast, 16, key);
    for (int encrypt : {1, 0}) {
        Compare(encrypt ? "CAST-128 encrypt" : "CAST-128 decrypt",
                [&] {
                    for (size_t i = 0; i < kSize; i += 8) {
                        CAST_ecb_encrypt(&buffer[i], &buffer[i], &cast, encrypt);
                    }
                },
                Others("CAST5-ECB", GCRY_CIPHER_CAST5, key, 16, scratch, encrypt != 0), rounds);
    }

    DesSchedule d1, d2, d3;
    (void)des_set_key(key, &d1);
    (void)des_set_key(key + 8, &d2);
    (void)des_set_key(key + 16, &d3);
    for (int encrypt : {1, 0}) {
        // Single DES as the framework calls it: the block as two words.
        Compare(encrypt ? "DES encrypt" : "DES decrypt",
                [&] {
                    for (size_t i = 0; i < kSize; i += 8) {
                        uint32_t words[2];
                        std::memcpy(words, &buffer[i], 8);
                        des_encrypt(words, &d1, encrypt);
                        std::memcpy(&buffer[i], words, 8);
                    }
                },
                Others("DES-ECB", GCRY_CIPHER_DES, key, 8, scratch, encrypt != 0), rounds);
    }
    for (int encrypt : {1, 0}) {
        Compare(encrypt ? "Triple DES encrypt" : "Triple DES decrypt",
                [&] {
                    for (size_t i = 0; i < kSize; i += 8) {
                        des_ecb3_encrypt(&buffer[i], &buffer[i], &d1, &d2, &d3, encrypt);
                    }
                },
                Others("DES-EDE3-ECB", GCRY_CIPHER_3DES, key, 24, scratch, encrypt != 0), rounds);
    }

    unsigned char digest[64];
    Compare("SHA-1", [&] { sha1(digest, buffer.data(), kSize); },
            {{"OpenSSL", OpenSslDigest("SHA1", scratch)}, {"libgcrypt", GcryDigest(GCRY_MD_SHA1, scratch)}},
            rounds);
    Compare("RIPEMD-160",
            [&] {
                Rmd160Context c;
                RMD160Init(&c);
                RMD160Update(&c, buffer.data(), kSize);
                RMD160Final(digest, &c);
            },
            {{"OpenSSL", OpenSslDigest("RIPEMD160", scratch)},
             {"libgcrypt", GcryDigest(GCRY_MD_RMD160, scratch)}},
            rounds);
    Compare("Whirlpool",
            [&] {
                WhirlpoolContext c;
                WHIRLPOOL_init(&c);
                WHIRLPOOL_add(buffer.data(), kSize * 8, &c);
                WHIRLPOOL_finalize(&c, digest);
            },
            {{"OpenSSL", OpenSslDigest("WHIRLPOOL", scratch)},
             {"libgcrypt", GcryDigest(GCRY_MD_WHIRLPOOL, scratch)}},
            rounds);
    volatile uint32_t sink = 0;
    Compare("CRC-32", [&] { sink = sink + cryptcrc32(buffer.data(), kSize); },
            {{"OpenSSL", Work()}, {"libgcrypt", GcryDigest(GCRY_MD_CRC32, scratch)}}, rounds);

    std::printf("\nWhere the other libraries leave portable C on x86-64, as their sources are "
                "laid out: OpenSSL AES (vector-permute assembly here, AES-NI off), SHA-1 (SHA "
                "instructions or SIMD assembly), Whirlpool (assembly); libgcrypt AES (SSSE3 or "
                "table assembly here, AES-NI off), Twofish, Blowfish, CAST-128, Triple DES and "
                "Whirlpool (assembly), SHA-1 (SHA instructions or SIMD assembly), CRC-32 (carry-"
                "less multiply). C in both: RIPEMD-160; C in OpenSSL: Blowfish, CAST-128, DES "
                "and Triple DES; C in libgcrypt for single blocks: Serpent (its SIMD code "
                "serves only the parallel modes). Single DES in libgcrypt: its assembly named "
                "above is Triple DES's.\n");
    return 0;
}
