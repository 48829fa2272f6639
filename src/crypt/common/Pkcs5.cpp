/*
 * Implements HMAC and PBKDF2 over SHA-1, RIPEMD-160 and Whirlpool by plugging a small adapter per
 * hash (init, update, final and digest size) into shared templates. CHmacKey absorbs the padded
 * key into an inner and an outer hash state once, and each Mac call then starts from copies of
 * those states. DeriveBlock computes one PBKDF2 output block from such a key, and DeriveKey builds
 * the full output from consecutive blocks. The exported functions instantiate these templates per
 * hash, and DeriveKeyForHash picks one by hash id, using the iteration count from
 * get_pkcs5_iteration_count. Negative lengths count as zero, and intermediate buffers are wiped
 * before they go out of scope.
 */
#include "crypt/common/Pkcs5.h"

#include <algorithm>
#include <cstring>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/SecureWipe.h"
#include "crypt/crypto/Rmd160.h"
#include "crypt/crypto/Sha1.h"
#include "crypt/crypto/Whirlpool.h"

namespace {

// HMAC block size used for all three hashes: the key is padded or hashed to this length, and each
// pad is this long.
constexpr size_t kHmacBlock = 64;
// Upper bound for the stack digest buffers below; only the first Ops::kDigest bytes of each are
// used.
constexpr size_t kMaxDigest = 64;

struct Sha1Ops {
    using Context = Sha1Context;
    static constexpr size_t kDigest = kSha1DigestSize;
    static void Init(Context* c) { sha1_begin(c); }
    static void Update(Context* c, const uint8_t* d, size_t n) { sha1_hash(d, n, c); }
    static void Final(Context* c, uint8_t* out) { sha1_end(out, c); }
};

struct Rmd160Ops {
    using Context = Rmd160Context;
    static constexpr size_t kDigest = kRmd160DigestSize;
    static void Init(Context* c) { RMD160Init(c); }
    static void Update(Context* c, const uint8_t* d, size_t n) { RMD160Update(c, d, n); }
    static void Final(Context* c, uint8_t* out) { RMD160Final(out, c); }
};

struct WhirlpoolOps {
    using Context = WhirlpoolContext;
    static constexpr size_t kDigest = kWhirlpoolDigestSize;
    static void Init(Context* c) { WHIRLPOOL_init(c); }
    // The Whirlpool interface counts its input in bits.
    static void Update(Context* c, const uint8_t* d, size_t n) { WHIRLPOOL_add(d, uint64_t(n) * 8, c); }
    static void Final(Context* c, uint8_t* out) { WHIRLPOOL_finalize(c, out); }
};

// An HMAC key folded into the hash states after the inner and outer pads,
// so each MAC of a PBKDF2 chain costs only its own message blocks.
template <typename Ops>
class CHmacKey {
public:
    // Keys longer than one block are hashed first, and a digest shorter than 64 bytes leaves the
    // rest zero. For example, a 100-byte key under SHA-1 becomes a 20-byte digest followed by 44
    // zero bytes. A key of length 0 gives an all-zero block, and a key of exactly 64 bytes is
    // copied unchanged.
    CHmacKey(const uint8_t* key, size_t keyLength) {
        uint8_t block[kHmacBlock] = {};
        if (keyLength > kHmacBlock) {
            typename Ops::Context c;
            Ops::Init(&c);
            Ops::Update(&c, key, keyLength);
            Ops::Final(&c, block);  // a long key is replaced by its hash
            // The context has absorbed the whole key, so it is wiped like the key bytes.
            SecureWipeObject(c);
        } else if (keyLength > 0) {
            // Guarded so that an empty key never reaches memcpy with a possibly null pointer.
            std::memcpy(block, key, keyLength);
        }
        uint8_t pad[kHmacBlock];
        for (size_t i = 0; i < kHmacBlock; ++i) {
            pad[i] = block[i] ^ 0x36;
        }
        Ops::Init(&m_inner);
        Ops::Update(&m_inner, pad, kHmacBlock);
        for (size_t i = 0; i < kHmacBlock; ++i) {
            pad[i] = block[i] ^ 0x5C;
        }
        Ops::Init(&m_outer);
        Ops::Update(&m_outer, pad, kHmacBlock);
        // Both arrays held key-derived bytes and would otherwise linger on the stack.
        SecureWipeObject(block);
        SecureWipeObject(pad);
    }
    // The two states are equivalent to the key itself, so they are wiped before the object dies.
    ~CHmacKey() {
        SecureWipeObject(m_inner);
        SecureWipeObject(m_outer);
    }
    // Copying is disabled so that key-equivalent state exists only where this destructor wipes it.
    CHmacKey(const CHmacKey&) = delete;
    CHmacKey& operator=(const CHmacKey&) = delete;

    // out (Ops::kDigest bytes) = HMAC(first ‖ second).
    void Mac(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength,
             uint8_t* out) const {
        // Working on a copy keeps the precomputed inner state intact, which lets one key object
        // serve any number of Mac calls.
        typename Ops::Context c = m_inner;
        Ops::Update(&c, first, firstLength);
        // The second part is optional; DeriveBlock uses it for the block index, and a null pointer
        // with length 0 is never passed to Update.
        if (secondLength > 0) {
            Ops::Update(&c, second, secondLength);
        }
        uint8_t innerDigest[kMaxDigest];
        Ops::Final(&c, innerDigest);
        c = m_outer;
        Ops::Update(&c, innerDigest, Ops::kDigest);
        Ops::Final(&c, out);
        SecureWipeObject(innerDigest);
        SecureWipeObject(c);
    }

private:
    // State after absorbing key XOR 0x36; m_outer is the state after absorbing key XOR 0x5C.
    typename Ops::Context m_inner;
    typename Ops::Context m_outer;
};

const uint8_t* Bytes(const char* p) {
    return reinterpret_cast<const uint8_t*>(p);
}

// Turns the int lengths of the public interface into sizes, so that -5 and 0 both become 0.
size_t Length(int n) {
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The full digest is computed into a local buffer, and only min(outLength, digest size) bytes are
// copied. For example, SHA-1 with outLength 32 writes 20 bytes and leaves the rest of out
// untouched.
template <typename Ops>
void Hmac(const char* key, int keyLength, const char* message, int messageLength, char* out, size_t outLength) {
    CHmacKey<Ops> hmac(Bytes(key), Length(keyLength));
    uint8_t digest[kMaxDigest];
    hmac.Mac(Bytes(message), Length(messageLength), nullptr, 0, digest);
    std::memcpy(out, digest, std::min(outLength, Ops::kDigest));
    SecureWipeObject(digest);
}

// PBKDF2's per-block function: U1 = HMAC(salt plus 4-byte index), each later U is the HMAC of the
// previous one, and u is the XOR of all of them. With iterations of 1, 0 or a negative value the
// loop does not run and u is U1.
template <typename Ops>
void DeriveBlock(const CHmacKey<Ops>& hmac, const char* salt, int saltLength, int iterations, uint32_t block,
                 uint8_t* u) {
    // The index is big-endian, so block 258 gives the bytes 00 00 01 02.
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    uint8_t chain[kMaxDigest];
    hmac.Mac(Bytes(salt), Length(saltLength), index, sizeof(index), chain);
    // u starts as U1; every later U is XORed into it.
    std::memcpy(u, chain, Ops::kDigest);
    for (int j = 1; j < iterations; ++j) {
        uint8_t next[kMaxDigest];
        hmac.Mac(chain, Ops::kDigest, nullptr, 0, next);
        // chain keeps the latest U, which is the message of the next HMAC.
        std::memcpy(chain, next, Ops::kDigest);
        for (size_t i = 0; i < Ops::kDigest; ++i) {
            u[i] ^= chain[i];
        }
        SecureWipeObject(next);
    }
    SecureWipeObject(chain);
}

// Builds a fresh key object for this single block, and u must hold the hash's full digest size.
// The int block is converted to uint32_t, so the value written into the index bytes is its value
// modulo 2^32.
template <typename Ops>
void DeriveU(const char* password, int passwordLength, const char* salt, int saltLength, int iterations, char* u,
             int block) {
    CHmacKey<Ops> hmac(Bytes(password), Length(passwordLength));
    DeriveBlock(hmac, salt, saltLength, iterations, static_cast<uint32_t>(block), reinterpret_cast<uint8_t*>(u));
}

// One key object serves every block, block indices start at 1, and the last block is cut to what
// remains. For example, SHA-1 with outLength 64 derives blocks 1 to 4 at offsets 0, 20, 40 and 60,
// and copies only 4 bytes of block 4. An outLength of 0 or less writes nothing.
template <typename Ops>
void DeriveKey(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
               char* out, int outLength) {
    CHmacKey<Ops> hmac(Bytes(password), Length(passwordLength));
    const size_t total = Length(outLength);
    uint8_t u[kMaxDigest];
    uint32_t block = 1;
    for (size_t done = 0; done < total; done += Ops::kDigest, ++block) {
        DeriveBlock(hmac, salt, saltLength, iterations, block, u);
        std::memcpy(out + done, u, std::min(Ops::kDigest, total - done));
    }
    SecureWipeObject(u);
}

}  // namespace

// Fixed per-hash iteration counts. Any other id gives 0, which DeriveBlock treats like a single
// iteration.
int get_pkcs5_iteration_count(int hashId) {
    switch (hashId) {
    case kHashRipemd160:
        return 2000;
    case kHashSha1:
        return 2000;
    case kHashWhirlpool:
        return 1000;
    default:
        return 0;
    }
}

// Walks every mode id from kModeLrw to kModeXts, so it relies on those ids being contiguous. XTS
// needs two keys of the largest size, while each other mode needs its largest key plus the
// secondary key size. A mode whose largest key is 0 contributes nothing, and the maximum over all
// modes is returned.
int GetMaxPkcs5OutSize() {
    int size = 0;
    for (int mode = kModeLrw; mode <= kModeXts; ++mode) {
        const int largest = EAGetLargestKeyForMode(mode);
        const int needed = mode == kModeXts ? 2 * largest : largest + static_cast<int>(kCryptSecondaryKeySize);
        size = std::max(size, largest == 0 ? 0 : needed);
    }
    return size;
}

void hmac_sha1(const char* key, int keyLength, const char* message, int messageLength, char* out, int outLength) {
    Hmac<Sha1Ops>(key, keyLength, message, messageLength, out, Length(outLength));
}

// RIPEMD-160 has no length parameter, so out must take the full 20-byte digest.
void hmac_ripemd160(const char* key, int keyLength, const char* message, int messageLength, char* out) {
    Hmac<Rmd160Ops>(key, keyLength, message, messageLength, out, kRmd160DigestSize);
}

void hmac_whirlpool(const char* key, int keyLength, const char* message, int messageLength, char* out,
                    int outLength) {
    Hmac<WhirlpoolOps>(key, keyLength, message, messageLength, out, Length(outLength));
}

void derive_u_sha1(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                   char* u, int block) {
    DeriveU<Sha1Ops>(password, passwordLength, salt, saltLength, iterations, u, block);
}

void derive_u_ripemd160(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                        char* u, int block) {
    DeriveU<Rmd160Ops>(password, passwordLength, salt, saltLength, iterations, u, block);
}

void derive_u_whirlpool(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                        char* u, int block) {
    DeriveU<WhirlpoolOps>(password, passwordLength, salt, saltLength, iterations, u, block);
}

void derive_key_sha1(const char* password, int passwordLength, const char* salt, int saltLength, int iterations,
                     char* out, int outLength) {
    DeriveKey<Sha1Ops>(password, passwordLength, salt, saltLength, iterations, out, outLength);
}

void derive_key_ripemd160(const char* password, int passwordLength, const char* salt, int saltLength,
                          int iterations, char* out, int outLength) {
    DeriveKey<Rmd160Ops>(password, passwordLength, salt, saltLength, iterations, out, outLength);
}

void derive_key_whirlpool(const char* password, int passwordLength, const char* salt, int saltLength,
                          int iterations, char* out, int outLength) {
    DeriveKey<WhirlpoolOps>(password, passwordLength, salt, saltLength, iterations, out, outLength);
}

// The count is looked up before the switch, but an unknown id returns false before anything is
// written to out.
bool DeriveKeyForHash(int hashId, const char* password, int passwordLength, const char* salt, int saltLength,
                      char* out, int outLength) {
    const int iterations = get_pkcs5_iteration_count(hashId);
    switch (hashId) {
    case kHashRipemd160:
        derive_key_ripemd160(password, passwordLength, salt, saltLength, iterations, out, outLength);
        return true;
    case kHashSha1:
        derive_key_sha1(password, passwordLength, salt, saltLength, iterations, out, outLength);
        return true;
    case kHashWhirlpool:
        derive_key_whirlpool(password, passwordLength, salt, saltLength, iterations, out, outLength);
        return true;
    default:
        return false;
    }
}

// A length of zero or less copies nothing, and the ranges must not overlap because memcpy is used.
void truncate(const char* source, char* destination, int length) {
    if (length > 0) {
        std::memcpy(destination, source, static_cast<size_t>(length));
    }
}
