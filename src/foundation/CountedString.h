#pragma once

// The counted string records that the %Z conversion prints, laid out as
// Windows lays out its ANSI and Unicode string records, so code that fills
// them builds unchanged: a 16-bit length in bytes, the buffer's size in
// bytes, then the characters. The text is the first Length bytes of Buffer
// and needs no terminator. %Z reads a CountedStringA, %wZ and %lZ a
// CountedStringW, in either engine.

#include <cstdint>

struct CountedStringA {
    uint16_t Length;         // bytes of text, without a terminator
    uint16_t MaximumLength;  // bytes of Buffer; not read by the engines
    char* Buffer;
};

struct CountedStringW {
    uint16_t Length;  // bytes of text: four per wchar_t here
    uint16_t MaximumLength;
    wchar_t* Buffer;
};
