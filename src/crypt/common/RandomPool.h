#pragma once
// The random pool of the password path: 320 bytes stirred with RIPEMD-160,
// fed from getrandom() at every draw, from which header salts and master
// keys are taken. It exists between the first CryptApiRandInit and the
// matching last CryptApiRandFree.
//
// Thread-safe: all pool state is guarded by one mutex; RandAddBuf, Randmix
// and FastPoll take it too (it is recursive), so they may also be called
// alone.

#include <cstddef>
#include <cstdint>

constexpr size_t kRandPoolSize = 320;

// Creates the pool on the first use and counts every use. Returns 0, or 2
// when the pool cannot be allocated or the system generator gives nothing
// (the use is then not counted).
[[nodiscard]] int CryptApiRandInit();

// Ends one use; the last one wipes and frees the pool.
void CryptApiRandFree();

// Fills all `length` bytes of `destination`. Returns 1, or 0 when the pool
// does not exist, output is switched off (hash function 0), or the system
// generator fails (the destination is then wiped). `forceSlowPoll` is
// ignored: every draw polls the system generator.
[[nodiscard]] int CryptApiRandGetBytes(uint8_t* destination, size_t length, int forceSlowPoll);

// Copies min(length, 320) raw pool bytes. Returns 1, or 0 (nothing copied)
// when the pool does not exist.
int CryptApiRandPeekBytes(uint8_t* destination, size_t length);

// 1 = RIPEMD-160 mixing (the initial value); 0 switches output off.
void RandSetHashFunction(int id);
int RandGetHashFunction();

// Adds bytes (an int as its 4 bytes, least significant first) to the pool,
// mixing after every 8th byte. Nothing happens when the pool does not exist.
void RandAddInt(uint32_t value);
void RandAddBuf(const void* buffer, size_t length);

// XORs the RIPEMD-160 digest of the whole pool into each of its 20-byte
// slices (only with hash function 1).
void Randmix();

// Adds the thread id, the time and 320 bytes from getrandom() and mixes;
// the write index is left where it was. Returns false when getrandom fails.
bool FastPoll();

// Microseconds since the whole second of the first call.
uint64_t sys_microseconds();
