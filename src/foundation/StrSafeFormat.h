#pragma once

// The formatting engines behind the bounded printf functions. They follow
// the Windows runtime's format rules rather than the platform printf: %s
// and %c take the engine's own width (char for the narrow engine, wchar_t
// for the wide one) and %S/%C the other, h forces narrow and l/w wide,
// %Z prints a counted string record (foundation/CountedString.h),
// I/I32/I64 size prefixes, %p as 16 upper-case hex digits, '0' pads strings
// too, exponents always have a sign and three digits ("1.000000e+000").
// Text and characters of the other width go through the locale's multibyte
// conversion; one that cannot be converted fails the formatting. A
// precision bounds what is read of a string, so an array cut to it needs no
// terminator. %n is refused (it would let a format text write to memory),
// as are unknown conversions and %a. l on integers reads the platform's
// long, and L on floating values a long double, so arguments are read with
// the types that were passed. Stateless and thread-safe.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Where an engine writes: a position, the room left and two flags.
template <typename CharT>
struct StrSafeOutput {
    CharT* position;
    size_t room;
    bool stringOutput;  // writes into memory (always, for these engines)
    bool writing;       // false once the room ran out
};

// Append one character / `length` characters; set writing to false and
// drop the rest when the room runs out.
template <typename CharT>
void write_char(CharT ch, StrSafeOutput<CharT>* out);
template <typename CharT>
void write_string(const CharT* text, size_t length, StrSafeOutput<CharT>* out);

// Format `format` into `out`. Return the characters written, or -1 when the
// room ran out or the format is invalid (what was written before stays).
// `locale` is accepted for the interface and unused: digits and the decimal
// point are always the C locale's.
int _output_s_l(StrSafeOutput<char>* out, const char* format, void* locale, va_list args);
int _woutput_s_l(StrSafeOutput<wchar_t>* out, const wchar_t* format, void* locale, va_list args);

// Format into `dest` (size characters, terminated). Return the length, or
// -1 when the text was cut or the format is invalid; dest then holds the
// characters written before, terminated. REQUIRES: dest, size >= 1.
int _vsprintf_helper(char* dest, size_t size, const char* format, void* locale, va_list args);
int _vswprintf_helper(wchar_t* dest, size_t size, const wchar_t* format, void* locale, va_list args);

// At most min(count, size - 1) characters, terminated. -1 when cut, when
// the format is invalid, or for a null dest, null format or size 0.
int __vsnprintf_s(char* dest, size_t size, size_t count, const char* format, va_list args);
int __vsnprintf_s_l(char* dest, size_t size, size_t count, const char* format, void* locale, va_list args);
int __vsnwprintf_s(wchar_t* dest, size_t size, size_t count, const wchar_t* format, va_list args);
int __vsnwprintf_s_l(wchar_t* dest, size_t size, size_t count, const wchar_t* format, void* locale,
                     va_list args);

// Decimal digits of |value| into buf (NUL-terminated, no point): ndigits
// significant digits (eflag) or ndigits behind the point (not eflag).
// *decpt receives the position of the point relative to the digits, *sign
// whether value is negative. buf must hold kCvtBufferSize characters;
// ndigits is clamped to 512. Returns buf.
constexpr size_t kCvtBufferSize = 1100;
char* cvt(double value, int ndigits, int* decpt, int* sign, char* buf, bool eflag);
char* ecvtbuf(double value, int ndigits, int* decpt, int* sign, char* buf);
char* fcvtbuf(double value, int ndigits, int* decpt, int* sign, char* buf);

// Writes |value| as fmt ('e', 'f' or 'g'; capexp for 'E'/'G') with the
// given precision into buffer (kCvtBufferSize characters), without sign.
// alternate keeps the point and, for 'g', trailing zeros.
void cfltcvt(double value, char* buffer, char fmt, int precision, bool capexp, bool alternate);
