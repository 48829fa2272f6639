/*
 * Keeps one process-wide 320-byte random pool that every function here reaches through a single
 * mutex. CryptApiRandInit counts uses, and its first call allocates the pool and seeds it with
 * FastPoll; the matching last CryptApiRandFree wipes and frees it. RandAddBuf adds bytes modulo
 * 256 at a wrapping write index and calls Randmix on the way. FastPoll and CryptApiRandGetBytes
 * call the adding and mixing functions while already holding the lock, so the lock must allow
 * reentry by the same thread. CryptApiRandGetBytes takes pool bytes from a separate read index,
 * stirs and repolls, then XORs system random bytes into the output.
 */
#include "crypt/common/RandomPool.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "crypt/common/SecureWipe.h"
#include "crypt/crypto/Rmd160.h"
#include "foundation/AutoSection.h"
#include "foundation/CVRLog.h"
#include "foundation/SystemRandom.h"

namespace {

struct PoolState {
    // Guarded by mutex.
    uint8_t* pRandPool = nullptr;
    // Next byte RandAddBuf adds to; it wraps to 0 at kRandPoolSize.
    size_t nRandIndex = 0;
    // Offset from which CryptApiRandGetBytes reads, advanced by each served round modulo the pool
    // size.
    size_t randPoolReadIndex = 0;
    // Number of successful CryptApiRandInit calls not yet matched by CryptApiRandFree.
    int RandInitCount = 0;
    // 1 enables Randmix, and 0 makes CryptApiRandGetBytes refuse; any other value leaves output on
    // but turns mixing into a no-op.
    int HashFunction = 1;
};

// Built on first use so that a caller from another static initialiser still
// finds the mutex ready.
utils::CAutoSection& PoolMutex() {
    // A function-local static is built on first call, so the mutex exists before any caller can
    // lock it.
    static utils::CAutoSection mutex;
    return mutex;
}

PoolState& Pool() {
    static PoolState state;
    return state;
}

// Kernel bytes for the pool. Returns false (logged) on a real failure.
bool SystemRandom(uint8_t* destination, size_t length) {
    // Only failure is reported; the log text pairs the message with strerror(errno).
    if (!FillRandomBytes(destination, length)) {
        CVRLog::LogData(std::string("Random pool: getrandom failed: ") + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

// The whole second of the first call is captured once and subtracted from later times. For
// example, with a base of 100 s and a current monotonic time of 102.5 s, the result is 2,500,000.
// The first call itself returns less than 1,000,000.
uint64_t sys_microseconds() {
    static const time_t baseSecond = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec;
    }();
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec - baseSecond) * 1000000u + static_cast<uint64_t>(now.tv_nsec / 1000);
}

int CryptApiRandInit() {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    // Post-increment tests the old count, so every call after the first only counts a use and
    // returns 0 without touching the pool.
    if (pool.RandInitCount++ > 0) {
        return 0;
    }
    pool.pRandPool = new (std::nothrow) uint8_t[kRandPoolSize]();
    if (pool.pRandPool == nullptr) {
        // The failed call is uncounted again, so the next CryptApiRandInit retries the allocation.
        --pool.RandInitCount;
        return 2;
    }
    pool.nRandIndex = 0;
    pool.randPoolReadIndex = 0;
    // The first stirring seeds the pool from the system generator.
    if (!FastPoll()) {
        delete[] pool.pRandPool;
        pool.pRandPool = nullptr;
        --pool.RandInitCount;
        return 2;
    }
    return 0;
}

void CryptApiRandFree() {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    // An unmatched Free is ignored rather than driving the count below zero.
    if (pool.RandInitCount == 0) {
        return;
    }
    if (--pool.RandInitCount == 0 && pool.pRandPool != nullptr) {
        SecureWipe(pool.pRandPool, kRandPoolSize);
        delete[] pool.pRandPool;
        pool.pRandPool = nullptr;
        pool.nRandIndex = 0;
        pool.randPoolReadIndex = 0;
    }
}

void RandSetHashFunction(int id) {
    utils::CAutoLock lock(PoolMutex());
    Pool().HashFunction = id;
}

int RandGetHashFunction() {
    utils::CAutoLock lock(PoolMutex());
    return Pool().HashFunction;
}

void RandAddInt(uint32_t value) {
    // Least significant byte first, so 0x01020304 is added as 04 03 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    RandAddBuf(bytes, sizeof(bytes));
}

// Bytes are added, not stored, so earlier content still counts. Randmix runs right after each byte
// that lands on an index divisible by 8; writing 4 bytes from index 6 touches 6, 7, 8 and 9 and
// mixes once, after byte 8.
void RandAddBuf(const void* buffer, size_t length) {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    if (pool.pRandPool == nullptr) {
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        if (pool.nRandIndex >= kRandPoolSize) {
            pool.nRandIndex = 0;
        }
        pool.pRandPool[pool.nRandIndex] = static_cast<uint8_t>(pool.pRandPool[pool.nRandIndex] + bytes[i]);
        if (pool.nRandIndex % 8 == 0) {
            Randmix();
        }
        ++pool.nRandIndex;
    }
}

// For each 20-byte slice, hashes the whole current pool and XORs the digest into that slice. Each
// hash therefore sees the slices already changed, and the 16 digests differ; 320 being a multiple
// of 20 keeps slice + i in range.
void Randmix() {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    if (pool.pRandPool == nullptr || pool.HashFunction != 1) {
        return;
    }
    uint8_t digest[kRmd160DigestSize];
    for (size_t slice = 0; slice < kRandPoolSize; slice += kRmd160DigestSize) {
        Rmd160Context context;
        RMD160Init(&context);
        RMD160Update(&context, pool.pRandPool, kRandPoolSize);
        RMD160Final(digest, &context);
        for (size_t i = 0; i < kRmd160DigestSize; ++i) {
            pool.pRandPool[slice + i] ^= digest[i];
        }
    }
    SecureWipeObject(digest);
}

bool FastPoll() {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    if (pool.pRandPool == nullptr) {
        return false;
    }
    // The polls below advance the write index, and restoring it leaves the caller's feeding
    // position where it was.
    const size_t savedIndex = pool.nRandIndex;
    const uint64_t thread = static_cast<uint64_t>(pthread_self());
    RandAddBuf(&thread, sizeof(thread));
    const uint64_t micros = sys_microseconds();
    RandAddBuf(&micros, sizeof(micros));
    uint8_t fresh[kRandPoolSize];
    const bool ok = SystemRandom(fresh, sizeof(fresh));
    // On failure the thread id and time are still added and mixed, but false is returned.
    if (ok) {
        RandAddBuf(fresh, sizeof(fresh));
    }
    SecureWipeObject(fresh);
    Randmix();
    pool.nRandIndex = savedIndex;
    return ok;
}

// Each round of up to 320 bytes polls, copies pool bytes from the read index, inverts the whole
// pool and polls again. It then XORs pool bytes from the same index and finally XORs fresh system
// bytes. A request of 700 bytes runs rounds of 320, 320 and 60, leaving the read index at 60 more
// than before.
int CryptApiRandGetBytes(uint8_t* destination, size_t length, int /*forceSlowPoll*/) {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    if (pool.pRandPool == nullptr || pool.HashFunction == 0 || destination == nullptr) {
        return 0;
    }
    // Served in rounds of at most one pool's worth, so a long request is
    // filled entirely rather than only its first 320 bytes.
    for (size_t done = 0; done < length;) {
        const size_t count = std::min(length - done, kRandPoolSize);
        uint8_t* out = destination + done;
        uint8_t fresh[kRandPoolSize];
        bool ok = FastPoll();
        for (size_t i = 0; ok && i < count; ++i) {
            out[i] = pool.pRandPool[(pool.randPoolReadIndex + i) % kRandPoolSize];
        }
        for (size_t i = 0; ok && i < kRandPoolSize; ++i) {
            // Inverting before the second poll means the second read sees a pool changed both by
            // the inversion and by the new input.
            pool.pRandPool[i] = static_cast<uint8_t>(~pool.pRandPool[i]);
        }
        ok = ok && FastPoll();
        for (size_t i = 0; ok && i < count; ++i) {
            out[i] ^= pool.pRandPool[(pool.randPoolReadIndex + i) % kRandPoolSize];
        }
        // Whatever the pool holds, the bytes handed out are at least as
        // unpredictable as the system generator's.
        ok = ok && SystemRandom(fresh, count);
        for (size_t i = 0; ok && i < count; ++i) {
            out[i] ^= fresh[i];
        }
        SecureWipeObject(fresh);
        // Any failure wipes the whole destination, including rounds already finished, so partial
        // output is never returned with 0.
        if (!ok) {
            SecureWipe(destination, length);
            return 0;
        }
        pool.randPoolReadIndex = (pool.randPoolReadIndex + count) % kRandPoolSize;
        done += count;
    }
    return 1;
}

// Copies from the start of the pool, not from the read index, without mixing or polling; any bytes
// past 320 in destination are left untouched.
int CryptApiRandPeekBytes(uint8_t* destination, size_t length) {
    utils::CAutoLock lock(PoolMutex());
    PoolState& pool = Pool();
    if (pool.pRandPool == nullptr || destination == nullptr) {
        return 0;
    }
    std::memcpy(destination, pool.pRandPool, std::min(length, kRandPoolSize));
    return 1;
}
