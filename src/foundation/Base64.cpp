// Base64 encoder and the tolerant decoder: line breaks, spaces and any other
// stray characters are skipped, and decoding ends at the first '='.

#include "foundation/Base64.h"

#include <cstring>

const char* Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// -1 for characters outside the alphabet.
int SixBitValue(char ch) {
    if (ch >= 'A' && ch <= 'Z') {
        return ch - 'A';
    }
    if (ch >= 'a' && ch <= 'z') {
        return ch - 'a' + 26;
    }
    if (ch >= '0' && ch <= '9') {
        return ch - '0' + 52;
    }
    if (ch == '+') {
        return 62;
    }
    if (ch == '/') {
        return 63;
    }
    return -1;
}

// Writes the k - 1 bytes that k collected values (2 to 4) carry.
uint32_t PutGroup(const uint8_t values[4], int count, uint8_t* out) {
    if (count < 2) {
        return 0;
    }
    out[0] = static_cast<uint8_t>((values[0] << 2) | (values[1] >> 4));
    if (count == 2) {
        return 1;
    }
    out[1] = static_cast<uint8_t>((values[1] << 4) | (values[2] >> 2));
    if (count == 3) {
        return 2;
    }
    out[2] = static_cast<uint8_t>((values[2] << 6) | values[3]);
    return 3;
}

}  // namespace

bool Base64Encode(const uint8_t* data, uint32_t length, char** out) {
    if (out == nullptr) {
        return false;
    }
    *out = nullptr;
    if (data == nullptr && length != 0) {
        return false;
    }
    // Sized in 64 bits: 4 * (length / 3) + 5 overflows 32 bits near 3 GiB.
    const uint64_t size = 4 * (static_cast<uint64_t>(length) / 3) + 5;
    char* text = new char[size];
    char* write = text;
    uint32_t i = 0;
    for (; length - i >= 3; i += 3) {
        const uint32_t group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *write++ = Alphabet[(group >> 18) & 0x3F];
        *write++ = Alphabet[(group >> 12) & 0x3F];
        *write++ = Alphabet[(group >> 6) & 0x3F];
        *write++ = Alphabet[group & 0x3F];
    }
    if (length - i == 1) {
        *write++ = Alphabet[data[i] >> 2];
        *write++ = Alphabet[(data[i] & 0x03) << 4];
        *write++ = '=';
        *write++ = '=';
    } else if (length - i == 2) {
        *write++ = Alphabet[data[i] >> 2];
        *write++ = Alphabet[((data[i] & 0x03) << 4) | (data[i + 1] >> 4)];
        *write++ = Alphabet[(data[i + 1] & 0x0F) << 2];
        *write++ = '=';
    }
    *write = '\0';
    *out = text;
    return true;
}

bool GetByteNumArray(const char* text, uint32_t length, uint32_t& position, int& count, uint8_t values[4]) {
    count = 0;
    while (position < length && count < 4) {
        const char ch = text[position];
        if (ch == '=') {
            return true;
        }
        ++position;
        const int value = SixBitValue(ch);
        if (value >= 0) {
            values[count++] = static_cast<uint8_t>(value);
        }
    }
    return false;
}

bool Base64Decode(const char* text, uint8_t** out, uint32_t* outLength) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (text == nullptr || out == nullptr || outLength == nullptr) {
        return false;
    }
    const size_t textLength = std::strlen(text);
    // Sized in 64 bits rather than the signed 32 bits a shorter type would
    // give; a text whose length does not fit the 32-bit scanner is refused.
    if (textLength > UINT32_MAX) {
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(textLength);
    // Made as char[] like the encoder's text, so Base64FreeBuffer frees both
    // with the same delete[].
    uint8_t* bytes = reinterpret_cast<uint8_t*>(new char[(3 * static_cast<uint64_t>(length)) / 4 + 3]);
    uint32_t written = 0;
    uint32_t position = 0;
    for (;;) {
        uint8_t values[4];
        int count = 0;
        const bool atPadding = GetByteNumArray(text, length, position, count, values);
        written += PutGroup(values, count, bytes + written);
        if (atPadding || count < 4) {
            break;
        }
    }
    *out = bytes;
    *outLength = written;
    return true;
}

void Base64FreeBuffer(void* buffer) {
    // Both results are char arrays made with new[].
    delete[] static_cast<char*>(buffer);
}
