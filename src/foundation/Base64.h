#pragma once

// Base64 of RFC 4648 (basic alphabet, '=' padding) over byte buffers. The
// functions allocate their results; the caller releases each one with
// Base64FreeBuffer. Stateless and thread-safe.

#include <cstdint>

// The 64 characters; a character's position is its 6-bit value.
extern const char* Alphabet;

// Writes into *out a new NUL-terminated text of 4 characters per started
// group of 3 bytes (the empty text for length 0). Returns false, with *out
// null, when a pointer is null (data may be null only with length 0).
bool Base64Encode(const uint8_t* data, uint32_t length, char** out);

// Decodes a NUL-terminated text into a new buffer (not NUL-terminated) and
// its byte count. Characters outside the alphabet are skipped; the first '='
// ends decoding. Returns false, with *out null and *outLength 0, when a
// pointer is null or the text is too long for a 32-bit result.
bool Base64Decode(const char* text, uint8_t** out, uint32_t* outLength);

// Releases a result of either function; null is ignored.
void Base64FreeBuffer(void* buffer);

// The decoder's scanner. From `position` on, collects into `values` the
// 6-bit values of up to four alphabet characters, skipping every character
// that is neither in the alphabet nor '='; `count` receives how many.
// Returns true when it stopped at '=' (position left on it), false after
// four values or at the end of the text (position behind the last
// character read).
bool GetByteNumArray(const char* text, uint32_t length, uint32_t& position, int& count, uint8_t values[4]);
