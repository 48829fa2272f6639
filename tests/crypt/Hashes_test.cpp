// SHA-1, RIPEMD-160 and Whirlpool against their published vectors, fed in
// one piece and in awkward pieces, and against OpenSSL for random inputs.

#include <gtest/gtest.h>

#include <string>

#include "crypt/PrimitiveTestHelpers.h"
#include "crypt/crypto/Rmd160.h"
#include "crypt/crypto/Sha1.h"
#include "crypt/crypto/Whirlpool.h"

using namespace crypttest;

namespace {

// The message split into pieces of these lengths in turn (cycling), so
// that buffering across block boundaries is exercised.
constexpr size_t kPieces[] = {1, 63, 2, 64, 7, 129};

// Selects which of the three hash APIs Digest drives.
enum class Hash { Sha1, Rmd160, Whirlpool };

// Hashes `text` with the chosen algorithm and returns the digest as hex. With `pieces` false the
// whole text goes in one call; otherwise it is fed in lengths taken from kPieces in turn, with the
// last piece cut to what is left.
std::string Digest(Hash hash, const std::string& text, bool pieces) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // 64 bytes holds the largest digest here (Whirlpool). `size` then picks how many of those
    // bytes are returned.
    unsigned char out[64];
    size_t size = 0;
    // `add` is the algorithm's update call, so the same splitting applies to all three algorithms.
    auto feed = [&](auto&& add) {
        if (!pieces) {
            add(data, text.size());
            return;
        }
        size_t pos = 0;
        // Example: 100 bytes go in as 1, 63, 2 and then 34 (the 64 cut down). With an empty text
        // in this branch, the update call is never made at all.
        for (size_t k = 0; pos < text.size(); ++k) {
            const size_t n = std::min(kPieces[k % std::size(kPieces)], text.size() - pos);
            add(data + pos, n);
            pos += n;
        }
    };
    switch (hash) {
        case Hash::Sha1: {
            Sha1Context c;
            sha1_begin(&c);
            feed([&](const unsigned char* p, size_t n) { sha1_hash(p, n, &c); });
            sha1_end(out, &c);
            size = kSha1DigestSize;
            break;
        }
        case Hash::Rmd160: {
            Rmd160Context c;
            RMD160Init(&c);
            feed([&](const unsigned char* p, size_t n) { RMD160Update(&c, p, n); });
            RMD160Final(out, &c);
            size = kRmd160DigestSize;
            break;
        }
        case Hash::Whirlpool: {
            WhirlpoolContext c;
            WHIRLPOOL_init(&c);
            // WHIRLPOOL_add counts its length in bits, so n bytes are passed as n * 8.
            feed([&](const unsigned char* p, size_t n) { WHIRLPOOL_add(p, n * 8, &c); });
            WHIRLPOOL_finalize(&c, out);
            size = kWhirlpoolDigestSize;
            break;
        }
    }
    return ToHex(out, size);
}

// ToHex writes lowercase, so the mixed-case published digests are lowered before comparing.
std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// One million 'a' characters; fed in pieces, this message crosses many block boundaries.
const std::string kMillionA(1000000, 'a');
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 bytes leave too little room for the padding byte and 8-byte length in the final 64-byte
// block, forcing an extra padding block in SHA-1 and RIPEMD-160.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

}  // namespace

// Every vector is hashed both whole and in pieces, and both results must equal the published
// digest.
TEST(Hashes, MatchPublishedVectors) {
    struct Case {
        Hash hash;
        const std::string* text;
        const char* literal;
        const char* digest;
    };
    const Case kCases[] = {
        // FIPS 180-2 appendix A and the empty message.
        {Hash::Sha1, nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Hash::Sha1, nullptr, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Hash::Sha1, &k448, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Hash::Sha1, &kMillionA, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // The RIPEMD-160 paper's table of examples.
        {Hash::Rmd160, nullptr, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {Hash::Rmd160, nullptr, "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {Hash::Rmd160, nullptr, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {Hash::Rmd160, nullptr, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {Hash::Rmd160, nullptr, "abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {Hash::Rmd160, &k448, nullptr, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {Hash::Rmd160, &kAlnum, nullptr, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {Hash::Rmd160, &kDigits80, nullptr, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {Hash::Rmd160, &kMillionA, nullptr, "52783243c1697bdbe16d37f97f68f08325dc1528"},
        // The ISO/IEC 10118-3 examples of the final Whirlpool.
        {Hash::Whirlpool, nullptr, "",
         "19FA61D75522A4669B44E39C1D2E1726C530232130D407F89AFEE0964997F7A7"
         "3E83BE698B288FEBCF88E3E03C4F0757EA8964E59B63D93708B138CC42A66EB3"},
        {Hash::Whirlpool, nullptr, "a",
         "8ACA2602792AEC6F11A67206531FB7D7F0DFF59413145E6973C45001D0087B42"
         "D11BC645413AEFF63A42391A39145A591A92200D560195E53B478584FDAE231A"},
        {Hash::Whirlpool, nullptr, "abc",
         "4E2448A4C6F486BB16B6562C73B4020BF3043E3A731BCE721AE1B303D97E6D4C"
         "7181EEBDB6C57E277D0E34957114CBD6C797FC9D95D8B582D225292076D4EEF5"},
        {Hash::Whirlpool, nullptr, "message digest",
         "378C84A4126E2DC6E56DCC7458377AAC838D00032230F53CE1F5700C0FFB4D3B"
         "8421557659EF55C106B4B52AC5A4AAA692ED920052838F3362E86DBD37A8903E"},
        {Hash::Whirlpool, nullptr, "abcdefghijklmnopqrstuvwxyz",
         "F1D754662636FFE92C82EBB9212A484A8D38631EAD4238F5442EE13B8054E41B"
         "08BF2A9251C30B6A0B8AAE86177AB4A6F68F673E7207865D5D9819A3DBA4EB3B"},
        {Hash::Whirlpool, &kAlnum, nullptr,
         "DC37E008CF9EE69BF11F00ED9ABA26901DD7C28CDEC066CC6AF42E40F82F3A1E"
         "08EBA26629129D8FB7CB57211B9281A65517CC879D7B962142C65F5A7AF01467"},
        {Hash::Whirlpool, &kDigits80, nullptr,
         "466EF18BABB0154D25B9D38A6414F5C08784372BCCB204D6549C4AFADB601429"
         "4D5BD8DF2A6C44E538CD047B2681A51A2C60481E88C5A20B2C2A80CF3A9A083B"},
        {Hash::Whirlpool, &kMillionA, nullptr,
         "0C99005BEB57EFF50A7CF005560DDF5D29057FD86B20BFD62DECA0F1CCEA4AF5"
         "1FC15490EDDC47AF32BB2B66C34FF9AD8C6008AD677F77126953B226E4ED8B01"},
    };
    for (const Case& c : kCases) {
        // A case names either a shared long string through `text` or a literal; exactly one of the
        // two is set.
        const std::string text = c.text != nullptr ? *c.text : std::string(c.literal);
        // Only the first 40 characters are traced so the million-byte message does not flood the
        // failure output.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(Lower(c.digest), Digest(c.hash, text, false));
        EXPECT_EQ(Lower(c.digest), Digest(c.hash, text, true));
    }
}

// The one-call sha1() must equal begin, hash and end over the same bytes, the empty string
// included.
TEST(Hashes, OneCallSha1EqualsIncremental) {
    for (const std::string& text : {std::string(), std::string("abc"), k448, kDigits80}) {
        SCOPED_TRACE(text);
        unsigned char out[20];
        sha1(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EXPECT_EQ(Digest(Hash::Sha1, text, false), ToHex(out, 20));
    }
}

// Random data of many lengths is hashed both here and by OpenSSL under the given names. Odd
// lengths are fed in pieces and even ones whole, so both paths meet the oracle.
TEST(Hashes, RandomInputsMatchOpenSsl) {
    struct Oracle {
        Hash hash;
        const char* name;
    };
    const Oracle kOracles[] = {{Hash::Sha1, "SHA1"}, {Hash::Rmd160, "RIPEMD160"}, {Hash::Whirlpool, "WHIRLPOOL"}};
    std::mt19937 rng(180);
    for (const Oracle& o : kOracles) {
        SCOPED_TRACE(o.name);
        // An empty result for the empty message is taken to mean OpenSSL lacks that digest, so the
        // algorithm is skipped.
        if (OpenSslDigest(o.name, Bytes{}).empty()) {
            std::cout << "[  SKIPPED ] OpenSSL offers no " << o.name << " here; cross-check left out\n";
            continue;
        }
        // Every length around the padding boundaries, then a few long ones.
        for (size_t length = 0; length < 300; length += (length < 140 ? 1 : 37)) {
            const Bytes data = RandomBytes(rng, length);
            const std::string text(data.begin(), data.end());
            ASSERT_EQ(ToHex(OpenSslDigest(o.name, data)), Digest(o.hash, text, length % 2 == 1)) << length;
        }
    }
}

// Whirlpool lengths are counted in bits. A piece whose bit count is not a multiple of 8 uses the
// high-order bits of its last byte.
TEST(Whirlpool, LengthIsCountedInBitsAndMayEndMidByte) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    // 3 bytes are added as 24 bits; giving 3 would hash only 3 bits.
    WhirlpoolContext whole;
    WHIRLPOOL_init(&whole);
    WHIRLPOOL_add(abc, 24, &whole);
    unsigned char expected[64];
    WHIRLPOOL_finalize(&whole, expected);
    EXPECT_EQ(Digest(Hash::Whirlpool, "abc", false), ToHex(expected, 64));

    WhirlpoolContext threeBits;
    WHIRLPOOL_init(&threeBits);
    WHIRLPOOL_add(abc, 3, &threeBits);
    unsigned char other[64];
    WHIRLPOOL_finalize(&threeBits, other);
    // Passing 3 as the bit count hashes a different, 3-bit message, so the digest must differ.
    EXPECT_NE(ToHex(expected, 64), ToHex(other, 64));

    // The same bit string in pieces that do not end on byte boundaries:
    // each piece gives its leading bits, so the pieces are re-aligned here.
    struct Split {
        int first;
        int second;
    };
    const Split kSplits[] = {{3, 21}, {1, 23}, {13, 11}, {7, 17}, {23, 1}};
    // The 24 message bits as one integer: 'a' in bits 23..16, 'b' in bits 15..8, 'c' in bits 7..0.
    const uint32_t bits = uint32_t('a') << 16 | uint32_t('b') << 8 | 'c';
    for (const Split& s : kSplits) {
        SCOPED_TRACE(s.first);
        // Keeps the first `first` message bits and moves them to the top of a 32-bit word. Example
        // with first = 3: 'a' is 0x61 = 01100001, bits >> 21 gives 011, and << 29 makes head
        // 0x60000000, so headBytes starts with 0x60.
        const uint32_t head = bits >> (24 - s.first) << (32 - s.first);
        // Shifting by 8 drops the unused top byte of the word, and shifting by `first` more drops
        // the bits already given, so the remaining `second` bits start at bit 31.
        const uint32_t tail = bits << (8 + s.first);
        const unsigned char headBytes[] = {static_cast<unsigned char>(head >> 24),
                                           static_cast<unsigned char>(head >> 16),
                                           static_cast<unsigned char>(head >> 8)};
        const unsigned char tailBytes[] = {static_cast<unsigned char>(tail >> 24),
                                           static_cast<unsigned char>(tail >> 16),
                                           static_cast<unsigned char>(tail >> 8)};
        WhirlpoolContext c;
        WHIRLPOOL_init(&c);
        // The two additions supply 3 + 21 = 24 bits (and likewise for every split) of the same
        // message, so the digest must equal the whole-byte one.
        WHIRLPOOL_add(headBytes, static_cast<uint64_t>(s.first), &c);
        WHIRLPOOL_add(tailBytes, static_cast<uint64_t>(s.second), &c);
        unsigned char out[64];
        WHIRLPOOL_finalize(&c, out);
        EXPECT_EQ(ToHex(expected, 64), ToHex(out, 64));
    }
}
