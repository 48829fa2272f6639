/*
 * Holds a fixed table of encryption algorithms, each a cipher chain with the modes it allows,
 * indexed by ids 1 to 15, and the functions that walk it. EAGetFirst and EAGetNext visit the ids;
 * EAGetFirstCipher and EAGetNextCipher visit the ciphers of one id. All of them return 0 at the
 * end, so 0 is never a valid id, cipher or mode. A chain's key and schedule sizes are sums over
 * its ciphers in list order, and EAInit lays out each cipher's key and schedule in that same
 * order. EAInit returns crypt codes, while EAInitMode returns 1 for success and 0 for failure.
 */
#include "crypt/common/AlgorithmTable.h"

#include <cstring>

#include "crypt/common/CipherTable.h"

// Identifiers as {Data1, Data2, Data3, {Data4}} of the text forms
// 41F70165-7754-45F5-AA34-E05883E2783D and so on.
const CryptGuid GUID_ENCRYPTION_AES256 = {0x41F70165, 0x7754, 0x45F5, {0xAA, 0x34, 0xE0, 0x58, 0x83, 0xE2, 0x78, 0x3D}};
const CryptGuid GUID_ENCRYPTION_AES192 = {0xDFC267F2, 0x28E4, 0x42CD, {0xAF, 0x52, 0x79, 0xAA, 0x17, 0x08, 0xB3, 0x1E}};
const CryptGuid GUID_ENCRYPTION_AES128 = {0x399C9718, 0x5AB6, 0x4592, {0x8E, 0xE3, 0x49, 0x3A, 0x96, 0xE6, 0x9F, 0xAA}};
const CryptGuid GUID_ENCRYPTION_BLOWFISH = {0x2FC2491C, 0x5AA1, 0x4EAE, {0x8E, 0x34, 0xAC, 0x3B, 0x2B, 0xAF, 0xAD, 0x57}};
const CryptGuid GUID_ENCRYPTION_CAST = {0x9BB14628, 0xD930, 0x44A4, {0xA1, 0x04, 0xEB, 0x92, 0x8D, 0x7A, 0x10, 0xAB}};
const CryptGuid GUID_ENCRYPTION_SERPENT = {0x6CF25759, 0x195F, 0x495D, {0x98, 0x59, 0xC4, 0x48, 0x94, 0x39, 0x17, 0x72}};
const CryptGuid GUID_ENCRYPTION_TRIPLEDES = {0x33A9AD48, 0xE655, 0x40D6, {0x92, 0x14, 0xB0, 0xA1, 0x66, 0xB0, 0x5A, 0x33}};
const CryptGuid GUID_ENCRYPTION_TWOFISH = {0xB7544820, 0x4CF0, 0x4E02, {0x83, 0xF4, 0x8C, 0xB3, 0xE6, 0x20, 0x60, 0x3D}};
const CryptGuid GUID_ENCRYPTION_TWOFISH_AES = {0x9AC8817C, 0xFB8E, 0x49BF, {0x81, 0x65, 0xA6, 0x22, 0x79, 0x68, 0x24, 0x9B}};
const CryptGuid GUID_ENCRYPTION_SERPENT_TWOFISH_AES = {
    0x0C3208FE, 0xB97F, 0x4E7E, {0x94, 0x39, 0x9B, 0xE2, 0x6F, 0x97, 0xFA, 0x73}};
const CryptGuid GUID_ENCRYPTION_AES_SERPENT = {0xE71E3C08, 0x9A69, 0x417D, {0x87, 0xC0, 0xCF, 0x1B, 0x11, 0x8B, 0xB9, 0x89}};
const CryptGuid GUID_ENCRYPTION_AES_TWOFISH_SERPENT = {
    0x1C3C50CC, 0x7DEB, 0x463B, {0xA4, 0x0B, 0x0B, 0x86, 0x45, 0xD3, 0xB0, 0xB1}};
const CryptGuid GUID_ENCRYPTION_SERPENT_TWOFISH = {
    0x79379CD1, 0x44E6, 0x42CE, {0x9D, 0xFC, 0xBB, 0xAE, 0x05, 0x62, 0x91, 0x06}};
const CryptGuid GUID_ENCRYPTION_BLOWFISH_AES = {0x3A2D8041, 0xAA73, 0x4078, {0xA4, 0x92, 0xB1, 0x71, 0xA2, 0xD2, 0xFB, 0x36}};
const CryptGuid GUID_ENCRYPTION_SERPENT_BLOWFISH_AES = {
    0xEBB51F40, 0x9A55, 0x43C2, {0x87, 0x65, 0x63, 0x9F, 0x06, 0x9E, 0x02, 0x60}};

const CryptGuid GUID_HASH_RIPEMD160 = {0xF523C73B, 0xA097, 0x4BDE, {0x9B, 0xA6, 0x31, 0x62, 0xBB, 0x15, 0x04, 0x64}};
const CryptGuid GUID_HASH_SHA1 = {0xF887F6F1, 0x2930, 0x406B, {0x86, 0x89, 0xAC, 0x77, 0xF4, 0x93, 0xBC, 0xCA}};
const CryptGuid GUID_HASH_WHIRLPOOL = {0x0387FD52, 0x6ADC, 0x426B, {0xA5, 0xD9, 0x4F, 0x6D, 0x14, 0xDD, 0xB4, 0xCF}};

// Second names for the three hash GUIDs, with the same values.
const CryptGuid Ripemd160Guid = GUID_HASH_RIPEMD160;
const CryptGuid Sha1Guid = GUID_HASH_SHA1;
const CryptGuid WhirlPoolGuid = GUID_HASH_WHIRLPOOL;

// Spelled out field by field (not copied from the GUID objects above) so
// the whole table is constant-initialised and safe to use from any static
// initialiser.
const EncryptionAlgorithm EncryptionAlgorithms[17] = {
    {{0, 0, 0, {0}}, {0}, {0}},
    {{0x41F70165, 0x7754, 0x45F5, {0xAA, 0x34, 0xE0, 0x58, 0x83, 0xE2, 0x78, 0x3D}},
     {kCipherAes256, 0},
     {kModeXts, kModeLrw, kModeCbc, 0}},
    {{0xDFC267F2, 0x28E4, 0x42CD, {0xAF, 0x52, 0x79, 0xAA, 0x17, 0x08, 0xB3, 0x1E}},
     {kCipherAes192, 0},
     {kModeXts, kModeLrw, kModeCbc, 0}},
    {{0x399C9718, 0x5AB6, 0x4592, {0x8E, 0xE3, 0x49, 0x3A, 0x96, 0xE6, 0x9F, 0xAA}},
     {kCipherAes128, 0},
     {kModeXts, kModeLrw, kModeCbc, 0}},
    {{0x2FC2491C, 0x5AA1, 0x4EAE, {0x8E, 0x34, 0xAC, 0x3B, 0x2B, 0xAF, 0xAD, 0x57}},
     {kCipherBlowfish, 0},
     {kModeLrw, kModeCbc, 0}},
    {{0x9BB14628, 0xD930, 0x44A4, {0xA1, 0x04, 0xEB, 0x92, 0x8D, 0x7A, 0x10, 0xAB}}, {kCipherCast, 0}, {kModeLrw, kModeCbc, 0}},
    {{0x6CF25759, 0x195F, 0x495D, {0x98, 0x59, 0xC4, 0x48, 0x94, 0x39, 0x17, 0x72}},
     {kCipherSerpent, 0},
     {kModeLrw, kModeCbc, 0}},
    {{0x33A9AD48, 0xE655, 0x40D6, {0x92, 0x14, 0xB0, 0xA1, 0x66, 0xB0, 0x5A, 0x33}},
     {kCipherTripleDes, 0},
     {kModeLrw, kModeCbc, 0}},
    {{0xB7544820, 0x4CF0, 0x4E02, {0x83, 0xF4, 0x8C, 0xB3, 0xE6, 0x20, 0x60, 0x3D}},
     {kCipherTwofish, 0},
     {kModeLrw, kModeCbc, 0}},
    {{0x9AC8817C, 0xFB8E, 0x49BF, {0x81, 0x65, 0xA6, 0x22, 0x79, 0x68, 0x24, 0x9B}},
     {kCipherTwofish, kCipherAes256, 0},
     {kModeLrw, kModeOuterCbc, 0}},
    {{0x0C3208FE, 0xB97F, 0x4E7E, {0x94, 0x39, 0x9B, 0xE2, 0x6F, 0x97, 0xFA, 0x73}},
     {kCipherSerpent, kCipherTwofish, kCipherAes256, 0},
     {kModeXts, kModeLrw, kModeOuterCbc, 0}},
    {{0xE71E3C08, 0x9A69, 0x417D, {0x87, 0xC0, 0xCF, 0x1B, 0x11, 0x8B, 0xB9, 0x89}},
     {kCipherAes256, kCipherSerpent, 0},
     {kModeLrw, kModeOuterCbc, 0}},
    {{0x1C3C50CC, 0x7DEB, 0x463B, {0xA4, 0x0B, 0x0B, 0x86, 0x45, 0xD3, 0xB0, 0xB1}},
     {kCipherAes256, kCipherTwofish, kCipherSerpent, 0},
     {kModeLrw, kModeOuterCbc, 0}},
    {{0x79379CD1, 0x44E6, 0x42CE, {0x9D, 0xFC, 0xBB, 0xAE, 0x05, 0x62, 0x91, 0x06}},
     {kCipherSerpent, kCipherTwofish, 0},
     {kModeLrw, kModeOuterCbc, 0}},
    {{0x3A2D8041, 0xAA73, 0x4078, {0xA4, 0x92, 0xB1, 0x71, 0xA2, 0xD2, 0xFB, 0x36}},
     {kCipherBlowfish, kCipherAes256, 0},
     {kModeInnerCbc, 0}},
    {{0xEBB51F40, 0x9A55, 0x43C2, {0x87, 0x65, 0x63, 0x9F, 0x06, 0x9E, 0x02, 0x60}},
     {kCipherSerpent, kCipherBlowfish, kCipherAes256, 0},
     {kModeInnerCbc, 0}},
    {{0, 0, 0, {0}}, {0}, {0}},
};

namespace {

// Entries 0 and 16 are all zeros; Entry refuses any index outside 1..15, so neither is reached
// through it.
constexpr int kLastEa = 15;

// A bounds check only; an entry inside the range could still have no ciphers, which callers detect
// as Ciphers[0] == 0.
const EncryptionAlgorithm* Entry(int ea) {
    if (ea < 1 || ea > kLastEa) {
        return nullptr;
    }
    return &EncryptionAlgorithms[ea];
}

}  // namespace

bool GuidEquals(const CryptGuid& a, const CryptGuid& b) {
    // Compares the raw bytes of the whole struct, so every field must match.
    return std::memcmp(&a, &b, sizeof(CryptGuid)) == 0;
}

int EAGetFirst() {
    return 1;
}

int EAGetNext(int ea) {
    // From 15, index 16 fails the bound and the walk ends with 0; an all-zero entry in the middle
    // would also end it there.
    const EncryptionAlgorithm* next = Entry(ea + 1);
    return (next != nullptr && next->Ciphers[0] != 0) ? ea + 1 : 0;
}

int EAGetCount() {
    // Walks the ids instead of returning kLastEa; with the current table it counts 15.
    int count = 0;
    for (int ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
        ++count;
    }
    return count;
}

int GetEaByGuid(const CryptGuid& guid) {
    // Linear search: GUID_ENCRYPTION_AES128 gives 3, its row in the table, and an unknown GUID
    // gives 0.
    for (int ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
        if (GuidEquals(EncryptionAlgorithms[ea].Guid, guid)) {
            return ea;
        }
    }
    return 0;
}

int GetPkcsByGuid(const CryptGuid& guid) {
    // Only these three hash GUIDs are known; any other GUID gives 0.
    if (GuidEquals(guid, GUID_HASH_RIPEMD160)) {
        return kHashRipemd160;
    }
    if (GuidEquals(guid, GUID_HASH_SHA1)) {
        return kHashSha1;
    }
    if (GuidEquals(guid, GUID_HASH_WHIRLPOOL)) {
        return kHashWhirlpool;
    }
    return 0;
}

int EAGetFirstCipher(int ea) {
    const EncryptionAlgorithm* e = Entry(ea);
    return e ? e->Ciphers[0] : 0;
}

int EAGetNextCipher(int ea, int cipher) {
    const EncryptionAlgorithm* e = Entry(ea);
    if (e == nullptr) {
        return 0;
    }
    // Stops at index 2 so that Ciphers[i + 1] stays within the four slots the other loops read.
    // For entry 10 (Serpent, Twofish, AES-256), Twofish gives AES-256 and AES-256 gives 0.
    for (int i = 0; i < 3 && e->Ciphers[i] != 0; ++i) {
        if (e->Ciphers[i] == cipher) {
            return e->Ciphers[i + 1];
        }
    }
    return 0;
}

int EAGetPreviousCipher(int ea, int cipher) {
    const EncryptionAlgorithm* e = Entry(ea);
    if (e == nullptr) {
        return 0;
    }
    // Starts at 1 because the first cipher has no predecessor; in entry 9 (Twofish, AES-256),
    // AES-256 maps to Twofish.
    for (int i = 1; i < 4 && e->Ciphers[i] != 0; ++i) {
        if (e->Ciphers[i] == cipher) {
            return e->Ciphers[i - 1];
        }
    }
    return 0;
}

int EAGetLastCipher(int ea) {
    const EncryptionAlgorithm* e = Entry(ea);
    if (e == nullptr) {
        return 0;
    }
    int last = 0;
    // The last nonzero slot of at most four.
    for (int i = 0; i < 4 && e->Ciphers[i] != 0; ++i) {
        last = e->Ciphers[i];
    }
    return last;
}

int EAGetCipherCount(int ea) {
    const EncryptionAlgorithm* e = Entry(ea);
    if (e == nullptr) {
        return 0;
    }
    int count = 0;
    while (count < 4 && e->Ciphers[count] != 0) {
        ++count;
    }
    return count;
}

int EAGetFirstMode(int ea) {
    const EncryptionAlgorithm* e = Entry(ea);
    return e ? e->Modes[0] : 0;
}

int EAGetNextMode(int ea, int mode) {
    const EncryptionAlgorithm* e = Entry(ea);
    if (e == nullptr) {
        return 0;
    }
    // The same walk over the mode list: entry 1 gives XTS, then LRW, then CBC, then 0.
    for (int i = 0; i < 3 && e->Modes[i] != 0; ++i) {
        if (e->Modes[i] == mode) {
            return e->Modes[i + 1];
        }
    }
    return 0;
}

bool EAIsModeSupported(int ea, int mode) {
    const EncryptionAlgorithm* e = Entry(ea);
    // Mode 0 ends the list and is never reported as supported; entry 14 lists only kModeInnerCbc,
    // so asking it about kModeCbc gives false.
    if (e == nullptr || mode == 0) {
        return false;
    }
    for (int i = 0; i < 4 && e->Modes[i] != 0; ++i) {
        if (e->Modes[i] == mode) {
            return true;
        }
    }
    return false;
}

int EAGetKeySize(int ea) {
    int size = 0;
    // Summed in chain order, so entry 10 adds up the Serpent, Twofish and AES-256 key sizes.
    for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        size += CipherGetKeySize(c);
    }
    return size;
}

int EAGetKeyScheduleSize(int ea) {
    int size = 0;
    for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        size += CipherGetKeyScheduleSize(c);
    }
    return size;
}

int EAGetBlockSize(int ea) {
    // Taken from the first cipher only; an unknown id passes cipher 0 through.
    return CipherGetBlockSize(EAGetFirstCipher(ea));
}

int EAGetLargestKey() {
    int largest = 0;
    for (int ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
        if (EAGetKeySize(ea) > largest) {
            largest = EAGetKeySize(ea);
        }
    }
    return largest;
}

int EAGetLargestKeyForMode(int mode) {
    int largest = 0;
    for (int ea = EAGetFirst(); ea != 0; ea = EAGetNext(ea)) {
        // Only ids that list the mode count; for kModeInnerCbc, only entries 14 and 15 qualify.
        if (EAIsModeSupported(ea, mode) && EAGetKeySize(ea) > largest) {
            largest = EAGetKeySize(ea);
        }
    }
    return largest;
}

int EAGetCipherScheduleOffset(int ea, int cipher) {
    // offset adds up the schedule sizes of the ciphers before this one, so the first cipher sits
    // at 0 and a cipher not in the chain gives -1.
    int offset = 0;
    for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        if (c == cipher) {
            return offset;
        }
        offset += CipherGetKeyScheduleSize(c);
    }
    return -1;
}

int EAInit(int ea, const uint8_t* key, uint8_t* schedule) {
    if (Entry(ea) == nullptr || EAGetFirstCipher(ea) == 0) {
        return kCryptUnknownId;
    }
    int result = kCryptOk;
    for (int c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c)) {
        // Each cipher reads its own slice of the key and writes its own slice of the schedule; the
        // pointers then advance by that cipher's sizes, matching EAGetCipherScheduleOffset.
        const int status = CipherInit(c, key, schedule);
        if (status == kCryptUnknownId) {
            return status;
        }
        // A weak key is remembered but does not stop the remaining ciphers; an unknown cipher
        // returns at once, leaving the earlier schedules already written.
        if (status == kCryptWeakKey) {
            result = kCryptWeakKey;
        }
        key += CipherGetKeySize(c);
        schedule += CipherGetKeyScheduleSize(c);
    }
    return result;
}

int EAInitMode(CRYPTO_INFO_t* context) {
    switch (context->mode) {
    case kModeLrw:
        switch (EAGetBlockSize(context->ea)) {
        // A 16-byte block size uses Gf128Tab64Init at the start of lrwTables, and an 8-byte size
        // uses Gf64TabInit after kGf128TableBytes; any other size gives 0.
        case 16:
            return Gf128Tab64Init(context->secondaryKey, context->lrwTables);
        case 8:
            return Gf64TabInit(context->secondaryKey, context->lrwTables + kGf128TableBytes);
        default:
            return 0;
        }
    case kModeXts:
        // Builds a second schedule from secondaryKey. Only kCryptOk counts as success, so a weak
        // secondary key gives 0.
        return EAInit(context->ea, context->secondaryKey, context->secondaryKeySchedule) == kCryptOk ? 1 : 0;
    default:
        // Other modes, the CBC ones among them, need nothing here.
        return 1;
    }
}
