/*
 * Turns secret values into framed, zero-padded, AES-128 encrypted bytes and back. Each operation
 * resolves its key material through GetKeyBuffer and PrepareAESKey, both of which read the
 * optional key file again. It then opens a cipher context from the resulting 512-byte block, runs
 * it over the whole buffer in place and closes it within the same call. The key block, the key
 * buffers and the clear frames are wiped after use. The string helpers turn text into bytes and
 * always use the default preset.
 */
#include "crypt/CCrypter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crypt/common/AlgorithmTable.h"
#include "crypt/common/CryptApi.h"
#include "crypt/common/SecureWipe.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRLog.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"

const char* const CCrypter::kKeyFileName = "secret.key";

namespace {

// AES-128 key length, and also the length of the key file's tail: 48 = 32 key-buffer bytes + 16
// AES-key bytes.
constexpr size_t kAesKeySize = 16;
// Size of the block handed to CryptApiOpen; GetCryptContext rejects any other size, which is how
// an empty PrepareAESKey result is caught.
constexpr size_t kKeyBlockSize = 512;
// The AES key is copied after the key buffer, so it overwrites bytes 32..47 of any key buffer
// longer than 32 bytes.
constexpr size_t kAesKeyOffset = 32;
constexpr unsigned kCrypterFlags = kCryptFlagUnits | kCryptFlagSectorIv;  // 6

// Built-in key material, drawn once at random when this encryptor was
// written and never to change: every stored value depends on it. Each
// preset is 16 words holding a byte value each; the first 8 words, in their
// little-endian byte form, are the 32-byte key buffer.
const uint8_t AesCryptKey[kAesKeySize] = {0x63, 0x9d, 0xb4, 0x10, 0x76, 0x53, 0xf4, 0xbd,
                                          0xaf, 0xfa, 0x6f, 0x91, 0xc6, 0x69, 0x05, 0xc3};
const uint32_t DefaultCryptKey[16] = {0xa0, 0xaf, 0xee, 0x03, 0x03, 0xb5, 0xd6, 0x26,
                                      0x1d, 0x39, 0x6f, 0x32, 0x6a, 0xe7, 0xd5, 0x9b};
const uint32_t ServiceCryptKey[16] = {0xf0, 0x25, 0xf2, 0x79, 0x1c, 0x01, 0x1b, 0x48,
                                      0xf6, 0x27, 0x32, 0x56, 0x3c, 0xbd, 0xb5, 0x95};
const uint32_t ClientCryptKey[16] = {0xba, 0xc4, 0x12, 0x1e, 0xf8, 0xee, 0x98, 0x54,
                                     0x08, 0x70, 0x13, 0xe3, 0x2b, 0xf4, 0xf3, 0x54};

// clear() alone would leave the old bytes in the vector's storage, so the wipe comes first.
void WipeVector(std::vector<char>& bytes) {
    SecureWipe(bytes.data(), bytes.size());
    bytes.clear();
}

// Spreads each of the first 8 words into 4 bytes, low byte first; for example, the word 0x11223344
// gives 44 33 22 11.
std::vector<char> PresetKeyBuffer(const uint32_t* words) {
    std::vector<char> buffer(CCrypter::m_nKeySize, 0);
    for (size_t i = 0; i < CCrypter::m_nKeySize / 4; ++i) {
        const uint32_t word = words[i];
        for (size_t b = 0; b < 4; ++b) {
            buffer[4 * i + b] = static_cast<char>((word >> (8 * b)) & 0xFF);
        }
    }
    return buffer;
}

// The key material in force: the key file when one exists, else the
// built-in values.
struct KeySource {
    // usable lets an operation go ahead; fromFile means fileBytes holds the 48 key-file bytes
    // instead of zeros.
    bool usable = false;
    bool fromFile = false;
    uint8_t fileBytes[CCrypter::kKeyFileSize] = {};

    KeySource() = default;
    // Copying is deleted so the file bytes live in one object only, and its destructor wipes them.
    KeySource(const KeySource&) = delete;
    KeySource& operator=(const KeySource&) = delete;
    ~KeySource() { SecureWipeObject(fileBytes); }
};

// Reads the key file, if any. A missing file selects the built-in key; a
// file that exists but cannot be read whole, or has the wrong size, leaves
// the source unusable so nothing is encrypted under a key nobody chose.
void LoadKeySource(KeySource* source) {
    // The file is looked up on every call, so adding or removing a key file affects the next
    // operation without a restart.
    const std::string path = GenerateLocalFileFullName(CCrypter::kKeyFileName);
    utils::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        // Only a missing file falls back to the built-in keys; any other open error, such as
        // EACCES, leaves usable false.
        if (errno == ENOENT) {
            source->usable = true;
            return;
        }
        CVRLog::LogData("CCrypter: cannot open key file " + path + ": " + std::strerror(errno) +
                        "; secret values are not processed");
        return;
    }
    source->fromFile = true;
    struct stat info {};
    // A 47- or 49-byte file, a directory or a FIFO is refused here, before any read.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != static_cast<off_t>(CCrypter::kKeyFileSize)) {
        CVRLog::LogData("CCrypter: key file " + path + " is not a regular file of " +
                        std::to_string(CCrypter::kKeyFileSize) + " bytes; secret values are not processed");
        return;
    }
    const ssize_t got = ReadFull(fd.Get(), source->fileBytes, CCrypter::kKeyFileSize);
    if (got != static_cast<ssize_t>(CCrypter::kKeyFileSize)) {
        CVRLog::LogData("CCrypter: cannot read key file " + path + ": " +
                        (got < 0 ? std::string(std::strerror(errno)) : std::string("short file")) +
                        "; secret values are not processed");
        return;
    }
    source->usable = true;
}

// Reverses the byte order used for the length word and for wide characters; bytes 10 00 00 00 read
// as 16.
uint32_t ReadLe32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

}  // namespace

// The service and client presets come only from built-in words and never look at the key file;
// only the default preset can be replaced by it.
std::vector<char> CCrypter::GetKeyBuffer(eBufferKeyPreset preset) {
    switch (preset) {
    case kServicePreset:
        return PresetKeyBuffer(ServiceCryptKey);
    case kClientPreset:
        return PresetKeyBuffer(ClientCryptKey);
    default:
        break;
    }
    KeySource source;
    LoadKeySource(&source);
    if (!source.usable) {
        // An empty buffer tells the preset overloads of EncryptData and DecryptData to stop before
        // any cipher work.
        return {};
    }
    if (source.fromFile) {
        // The first 32 of the 48 file bytes; PrepareAESKey takes the remaining 16 as the AES key.
        return std::vector<char>(source.fileBytes, source.fileBytes + m_nKeySize);
    }
    return PresetKeyBuffer(DefaultCryptKey);
}

std::vector<char> CCrypter::PrepareAESKey(const std::vector<char>& keyBuffer) {
    assert(keyBuffer.size() <= CRYPTAPI_SALT_SIZE && "bufKey.size() <= CRYPTAPI_SALT_SIZE");
    // The key file is read again here, independently of GetKeyBuffer, to choose which AES key goes
    // into the block.
    KeySource source;
    LoadKeySource(&source);
    if (!source.usable) {
        return {};
    }
    std::vector<char> block(kKeyBlockSize, 0);
    // Capped even when assertions are off, so an oversized buffer can never
    // reach past the key buffer's room.
    std::memcpy(block.data(), keyBuffer.data(), std::min(keyBuffer.size(), CRYPTAPI_SALT_SIZE));
    const uint8_t* aesKey = source.fromFile ? source.fileBytes + m_nKeySize : AesCryptKey;
    std::memcpy(block.data() + kAesKeyOffset, aesKey, kAesKeySize);
    return block;
}

CRYPTO_INFO_t* CCrypter::GetCryptContext(const std::vector<char>& keyBuffer) {
    std::vector<char> block = PrepareAESKey(keyBuffer);
    // Any size other than 512 can only be the empty result of an unusable key source.
    if (block.size() != kKeyBlockSize) {
        return nullptr;
    }
    CryptGuid algorithm = GUID_ENCRYPTION_AES128;
    int mode = kModeCbc;
    CRYPTO_INFO_t* context = nullptr;
    const int result = CryptApiOpen(&algorithm, nullptr, &mode, nullptr, 0,
                                    reinterpret_cast<uint8_t*>(block.data()), &context);
    // The block is not used after CryptApiOpen, so it is wiped on both outcomes.
    WipeVector(block);
    // A weak-key report still yields a context that is used; any other code is logged and gives
    // null.
    if (result != kCryptOk && result != kCryptWeakKey) {
        CVRLog::LogData("CCrypter: opening the AES-128 context failed with code " + std::to_string(result));
        return nullptr;
    }
    return context;
}

bool CCrypter::PerformCryptOperation(bool encrypt, std::vector<char>& buffer, const std::vector<char>& keyBuffer) {
    CRYPTO_INFO_t* context = GetCryptContext(keyBuffer);
    if (context == nullptr) {
        return false;
    }
    // Every caller shown keeps the size within UINT32_MAX first, so the cast keeps the full
    // length.
    const unsigned size = static_cast<unsigned>(buffer.size());
    if (encrypt) {
        CryptApiEncryptBuffer(buffer.data(), size, size, 0, kCrypterFlags, context);
    } else {
        CryptApiDecryptBuffer(buffer.data(), size, size, 0, kCrypterFlags, context);
    }
    // Closed within the same call, so no context outlives a single operation.
    CryptApiClose(context);
    return true;
}

std::vector<char> CCrypter::EncryptData(const std::vector<char>& data, eBufferKeyPreset preset) {
    std::vector<char> keyBuffer = GetKeyBuffer(preset);
    if (keyBuffer.empty()) {
        return {};
    }
    std::vector<char> stored = EncryptData(data, keyBuffer);
    WipeVector(keyBuffer);
    return stored;
}

std::vector<char> CCrypter::EncryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer) {
    // The length word is 32 bits and the cipher takes an unsigned length.
    if (data.size() > UINT32_MAX - m_nBufferLengthSize - m_nMinBlockSize) {
        CVRLog::LogData("CCrypter: a secret value of " + std::to_string(data.size()) + " bytes is too long");
        return {};
    }
    const uint32_t n = static_cast<uint32_t>(data.size());
    std::vector<char> buffer;
    buffer.reserve(m_nBufferLengthSize + data.size() + m_nMinBlockSize);
    // Length word, low byte first: n = 300 gives 2c 01 00 00.
    for (size_t b = 0; b < m_nBufferLengthSize; ++b) {
        buffer.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    }
    buffer.insert(buffer.end(), data.begin(), data.end());
    // n = 5 makes a 9-byte frame, padded with 7 zeros to 16; n = 12 makes exactly 16 bytes, with
    // no padding. n = 0 still makes one block, and DecryptData turns its zero length word back
    // into an empty result.
    if (buffer.size() % m_nMinBlockSize != 0) {
        buffer.resize(buffer.size() + m_nMinBlockSize - buffer.size() % m_nMinBlockSize, 0);
    }
    if (!PerformCryptOperation(true, buffer, keyBuffer)) {
        WipeVector(buffer);  // holds the secret in clear
        return {};
    }
    return buffer;
}

std::vector<char> CCrypter::DecryptData(const std::vector<char>& data, eBufferKeyPreset preset) {
    std::vector<char> keyBuffer = GetKeyBuffer(preset);
    if (keyBuffer.empty()) {
        return {};
    }
    std::vector<char> plain = DecryptData(data, keyBuffer);
    WipeVector(keyBuffer);
    return plain;
}

std::vector<char> CCrypter::DecryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer) {
    const size_t size = data.size();
    // A value this encryptor wrote is always a whole number of blocks; a
    // trailing partial block would be returned undecrypted.
    if (size < m_nMinBlockSize || size % m_nMinBlockSize != 0 || size > UINT32_MAX) {
        return {};
    }
    // Decrypts a copy, because data is const and the clear frame must be wiped afterwards.
    std::vector<char> frame = data;
    if (!PerformCryptOperation(false, frame, keyBuffer)) {
        return {};
    }
    const uint32_t length = ReadLe32(frame.data());
    // The length word must be the one that gives exactly this stored size,
    // and the padding after the data must be the zeros written with it; a
    // damaged or foreign value fails here instead of yielding wrong bytes.
    const size_t framed = m_nBufferLengthSize + static_cast<size_t>(length);
    // Rounds framed up to whole blocks: length 5 gives framed 9 and expected 16, so a 32-byte
    // stored value claiming length 5 fails.
    const size_t expected = (framed + m_nMinBlockSize - 1) / m_nMinBlockSize * m_nMinBlockSize;
    // The bound length <= size - 4 also keeps framed inside the frame for the padding loop and the
    // copy below.
    bool valid = length >= 1 && length <= size - m_nBufferLengthSize && expected == size;
    for (size_t i = framed; valid && i < size; ++i) {
        valid = frame[i] == 0;
    }
    std::vector<char> plain;
    if (valid) {
        // The copy skips the 4-byte length word and stops before the padding.
        plain.assign(frame.begin() + m_nBufferLengthSize, frame.begin() + static_cast<std::ptrdiff_t>(framed));
    }
    // Wiped whether the frame was valid or not.
    WipeVector(frame);
    return plain;
}

template <>
std::vector<char> EncryptString<std::string>(const std::string& value) {
    std::vector<char> bytes(value.begin(), value.end());
    std::vector<char> stored = CCrypter::EncryptData(bytes, CCrypter::kDefaultPreset);
    WipeVector(bytes);
    return stored;
}

template <>
std::vector<char> EncryptString<std::wstring>(const std::wstring& value) {
    std::vector<char> bytes;
    // Always 4 bytes per character, whatever the width of wchar_t; L'é' (0xE9) gives e9 00 00 00.
    bytes.reserve(value.size() * 4);
    for (wchar_t c : value) {
        const uint32_t code = static_cast<uint32_t>(c);
        for (size_t b = 0; b < 4; ++b) {
            bytes.push_back(static_cast<char>((code >> (8 * b)) & 0xFF));
        }
    }
    std::vector<char> stored = CCrypter::EncryptData(bytes, CCrypter::kDefaultPreset);
    WipeVector(bytes);
    return stored;
}

template <>
std::string DecryptString<std::string>(const std::vector<char>& value) {
    std::vector<char> plain = CCrypter::DecryptData(value, CCrypter::kDefaultPreset);
    // An invalid value gives an empty vector, and so an empty string, the same result an encrypted
    // empty string gives.
    std::string text(plain.begin(), plain.end());
    WipeVector(plain);
    return text;
}

template <>
std::wstring DecryptString<std::wstring>(const std::vector<char>& value) {
    std::vector<char> plain = CCrypter::DecryptData(value, CCrypter::kDefaultPreset);
    std::wstring text;
    text.reserve(plain.size() / 4);
    // Only whole 4-byte groups are read: 10 plain bytes give 2 characters.
    for (size_t i = 0; i + 4 <= plain.size(); i += 4) {
        text.push_back(static_cast<wchar_t>(ReadLe32(plain.data() + i)));
    }
    WipeVector(plain);
    return text;
}
