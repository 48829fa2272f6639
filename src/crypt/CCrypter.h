#pragma once
// Encryption of the secret settings values (certificate password,
// administration password, proxy password) into the bytes the settings
// store keeps, and back. AES-128 in the cipher library's CBC mode with
// sector whitening, one unit numbered 0.
//
// Stored value for n plain bytes: the encryption of the frame
//   bytes 0..3      n, unsigned 32-bit little-endian
//   bytes 4..4+n-1  the plain data
//   then zero bytes up to N = 16 × ceil((n + 4) / 16)
// The format is fixed: values already in settings files must keep
// decrypting.
//
// Key material: a 32-byte key buffer (initial vector and whitening seed)
// and a 16-byte AES key. By default both are built into the program, so
// every installation reads every other installation's values. When the
// application folder holds kKeyFileName (48 bytes: the key buffer of the
// default preset, then the AES key) those bytes are used instead. A key
// file of any other size makes every operation fail (empty result) rather
// than fall back to the built-in key the administrator chose to replace.
//
// No instances; every member is static. Thread-safe: calls share only
// constant data, and each opens and closes its own cipher context.

#include <cstddef>
#include <string>
#include <vector>

struct CRYPTO_INFO_t;

class CCrypter {
public:
    CCrypter() = delete;

    // Selects the key buffer: 1 the service preset, 2 the client preset,
    // 0 and every other value the default preset (the only one the program
    // uses).
    typedef int eBufferKeyPreset;
    static constexpr eBufferKeyPreset kDefaultPreset = 0;
    static constexpr eBufferKeyPreset kServicePreset = 1;
    static constexpr eBufferKeyPreset kClientPreset = 2;

    static constexpr size_t m_nKeySize = 32;           // bytes of a key buffer
    static constexpr size_t m_nBufferLengthSize = 4;   // the length word
    static constexpr size_t m_nMinBlockSize = 16;      // padding unit and smallest value

    // Name, in the application folder, of the optional key file.
    static const char* const kKeyFileName;
    static constexpr size_t kKeyFileSize = 48;

    // The stored value of `data` under the preset's key buffer, or empty when
    // no cipher context could be had (a secret is never returned in clear).
    static std::vector<char> EncryptData(const std::vector<char>& data, eBufferKeyPreset preset);
    static std::vector<char> EncryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer);

    // The plain data of a stored value, or empty when the value is not valid:
    // shorter than 16 bytes, not a whole number of 16-byte blocks, a length
    // word of 0 or one that does not match the stored size, nonzero padding,
    // or no cipher context.
    static std::vector<char> DecryptData(const std::vector<char>& data, eBufferKeyPreset preset);
    static std::vector<char> DecryptData(const std::vector<char>& data, const std::vector<char>& keyBuffer);

    // The 32-byte key buffer of a preset; empty when a key file is present
    // but unusable.
    static std::vector<char> GetKeyBuffer(eBufferKeyPreset preset);

    // The 512-byte key block: the key buffer at 0 (at most 64 bytes; a longer
    // one is a programming error), the AES key over bytes 32..47, zeros
    // elsewhere. Empty when a key file is present but unusable.
    static std::vector<char> PrepareAESKey(const std::vector<char>& keyBuffer);

    // An open AES-128 CBC context (close it with CryptApiClose), or null.
    static CRYPTO_INFO_t* GetCryptContext(const std::vector<char>& keyBuffer);

    // Encrypts or decrypts the whole buffer in place as one unit numbered 0.
    // Returns false, leaving the buffer as it was, when no context could be
    // had.
    static bool PerformCryptOperation(bool encrypt, std::vector<char>& buffer, const std::vector<char>& keyBuffer);
};

// The stored value of a secret text: a narrow string's bytes as they are, a
// wide string's characters as 4 little-endian bytes each. Always preset 0.
template <typename T>
std::vector<char> EncryptString(const T& value);

// The text of a stored value; empty when the value is not valid. For a wide
// string, 1 to 3 bytes left over after the whole characters are dropped.
template <typename T>
T DecryptString(const std::vector<char>& value);

template <>
std::vector<char> EncryptString<std::string>(const std::string& value);
template <>
std::vector<char> EncryptString<std::wstring>(const std::wstring& value);
template <>
std::string DecryptString<std::string>(const std::vector<char>& value);
template <>
std::wstring DecryptString<std::wstring>(const std::vector<char>& value);
