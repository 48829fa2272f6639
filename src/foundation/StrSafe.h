/*
 * Declares the bounded string API twice, once for char and once for wchar_t, together with the
 * internal workers and validation checks it is built from. Every function returns an HRESULT code.
 * A single macro holds every prototype, with the character type C and the name suffix S as
 * parameters. It is expanded twice and then undefined, so the narrow and wide lists cannot drift
 * apart. Ex variants add out-parameters for the end of the written text and the room left, and
 * take the flag word defined here. Printf variants come in a variadic form and a va_list form, and
 * the Gets worker takes its stream as a parameter instead of reading stdin itself.
 */
#pragma once

// Bounded string functions with the interface of the Windows strsafe
// header (copy, concatenate, format, read a line, measure), narrow (A) and
// wide (W, wchar_t of 32 bits here), so that code written against that
// interface builds unchanged. Cch functions count characters, Cb functions
// bytes. Every destination is left terminated when its size is valid.
// Stateless and thread-safe (Gets reads standard input).

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/CountedString.h"

// Signed 32 bits, so the error constants below, whose top bit is set, convert to negative values
// while S_OK is zero; a failure test can therefore be a plain comparison with zero.
typedef int32_t HRESULT;

// The only non-negative code declared here; each error constant is an unsigned literal with the
// top bit set, cast to HRESULT.
constexpr HRESULT S_OK = 0;
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);
constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT STRSAFE_E_END_OF_FILE = static_cast<HRESULT>(0x80070026u);
// Beyond the Windows set: the wide Gets met bytes that are no character of
// the locale's multibyte encoding. The value is the one Windows gives its
// "no mapping for the Unicode character" error as an HRESULT. The stream
// stays at the bad bytes, so every later wide read reports them again.
constexpr HRESULT STRSAFE_E_NO_UNICODE_TRANSLATION = static_cast<HRESULT>(0x80070459u);

// Held as size_t, so checks against it are unsigned; the value equals the largest int32_t, so any
// count not above it also fits in an int.
constexpr size_t STRSAFE_MAX_CCH = 2147483647;

// Ex flags: the low 8 bits are the fill byte.
constexpr unsigned long STRSAFE_IGNORE_NULLS = 0x100;
// Each flag is a separate bit above the fill byte, so a call passes a combination such as
// STRSAFE_FILL_ON_FAILURE | 'x' in one unsigned long and the low byte still reads back as the fill
// character.
constexpr unsigned long STRSAFE_FILL_BEHIND_NULL = 0x200;
constexpr unsigned long STRSAFE_FILL_ON_FAILURE = 0x400;
constexpr unsigned long STRSAFE_NULL_ON_FAILURE = 0x800;
constexpr unsigned long STRSAFE_NO_TRUNCATION = 0x1000;

// C is the character type and S the suffix pasted onto every name, giving for example
// StringCchCopyA and StringCchCopyW. The trailing backslashes make the whole list one macro, so a
// prototype added or changed here appears in both families at once; the last line has no
// backslash, which ends the definition.
#define VORTAN_STRSAFE_DECLARE(C, S)                                                                          \
    HRESULT StringCchCopy##S(C* dest, size_t cchDest, const C* src);                                          \
    HRESULT StringCbCopy##S(C* dest, size_t cbDest, const C* src);                                            \
    HRESULT StringCchCopyEx##S(C* dest, size_t cchDest, const C* src, C** destEnd, size_t* remaining,        \
                               unsigned long flags);                                                          \
    HRESULT StringCbCopyEx##S(C* dest, size_t cbDest, const C* src, C** destEnd, size_t* remaining,          \
                              unsigned long flags);                                                           \
    HRESULT StringCchCopyN##S(C* dest, size_t cchDest, const C* src, size_t cchToCopy);                       \
    HRESULT StringCbCopyN##S(C* dest, size_t cbDest, const C* src, size_t cbToCopy);                          \
    HRESULT StringCchCopyNEx##S(C* dest, size_t cchDest, const C* src, size_t cchToCopy, C** destEnd,        \
                                size_t* remaining, unsigned long flags);                                      \
    HRESULT StringCbCopyNEx##S(C* dest, size_t cbDest, const C* src, size_t cbToCopy, C** destEnd,           \
                               size_t* remaining, unsigned long flags);                                       \
    HRESULT StringCchCat##S(C* dest, size_t cchDest, const C* src);                                           \
    HRESULT StringCbCat##S(C* dest, size_t cbDest, const C* src);                                             \
    HRESULT StringCchCatEx##S(C* dest, size_t cchDest, const C* src, C** destEnd, size_t* remaining,         \
                              unsigned long flags);                                                           \
    HRESULT StringCbCatEx##S(C* dest, size_t cbDest, const C* src, C** destEnd, size_t* remaining,           \
                             unsigned long flags);                                                            \
    HRESULT StringCchCatN##S(C* dest, size_t cchDest, const C* src, size_t cchToAppend);                      \
    HRESULT StringCbCatN##S(C* dest, size_t cbDest, const C* src, size_t cbToAppend);                         \
    HRESULT StringCchCatNEx##S(C* dest, size_t cchDest, const C* src, size_t cchToAppend, C** destEnd,       \
                               size_t* remaining, unsigned long flags);                                       \
    HRESULT StringCbCatNEx##S(C* dest, size_t cbDest, const C* src, size_t cbToAppend, C** destEnd,          \
                              size_t* remaining, unsigned long flags);                                        \
    HRESULT StringCchPrintf##S(C* dest, size_t cchDest, const C* format, ...);                                \
    HRESULT StringCbPrintf##S(C* dest, size_t cbDest, const C* format, ...);                                  \
    HRESULT StringCchPrintfEx##S(C* dest, size_t cchDest, C** destEnd, size_t* remaining, unsigned long flags, \
                                 const C* format, ...);                                                       \
    HRESULT StringCbPrintfEx##S(C* dest, size_t cbDest, C** destEnd, size_t* remaining, unsigned long flags,   \
                                const C* format, ...);                                                        \
    HRESULT StringCchVPrintf##S(C* dest, size_t cchDest, const C* format, va_list args);                      \
    HRESULT StringCbVPrintf##S(C* dest, size_t cbDest, const C* format, va_list args);                        \
    HRESULT StringCchVPrintfEx##S(C* dest, size_t cchDest, C** destEnd, size_t* remaining,                    \
                                  unsigned long flags, const C* format, va_list args);                        \
    HRESULT StringCbVPrintfEx##S(C* dest, size_t cbDest, C** destEnd, size_t* remaining, unsigned long flags,  \
                                 const C* format, va_list args);                                              \
    HRESULT StringCchGets##S(C* dest, size_t cchDest);                                                        \
    HRESULT StringCbGets##S(C* dest, size_t cbDest);                                                          \
    HRESULT StringCchGetsEx##S(C* dest, size_t cchDest, C** destEnd, size_t* remaining, unsigned long flags); \
    HRESULT StringCbGetsEx##S(C* dest, size_t cbDest, C** destEnd, size_t* remaining, unsigned long flags);   \
    HRESULT StringCchLength##S(const C* text, size_t cchMax, size_t* length);                                 \
    HRESULT StringCbLength##S(const C* text, size_t cbMax, size_t* length);                                   \
                                                                                                              \
    /* Workers and checks; sizes in characters. */                                                            \
    HRESULT StringCopyWorker##S(C* dest, size_t cchDest, size_t* copied, const C* src, size_t cchToCopy);     \
    HRESULT StringVPrintfWorker##S(C* dest, size_t cchDest, size_t* written, const C* format, va_list args);  \
    /* Reads from `input` (the public functions pass stdin). */                                               \
    HRESULT StringGetsWorker##S(std::FILE* input, C* dest, size_t cchDest, size_t* read);                     \
    HRESULT StringLengthWorker##S(const C* text, size_t cchMax, size_t* length);                              \
    HRESULT StringValidateDest##S(const C* dest, size_t cchDest);                                             \
    HRESULT StringValidateDestAndLength##S(const C* dest, size_t cchDest, size_t* length);                    \
    HRESULT StringExValidateSrc##S(const C** src, size_t* cchToCopy, unsigned long flags);                    \
    HRESULT StringExValidateDest##S(const C* dest, size_t cchDest, unsigned long flags);                      \
    HRESULT StringExValidateDestAndLength##S(const C* dest, size_t cchDest, size_t* length,                   \
                                             unsigned long flags);                                            \
    void StringExHandleFillBehindNull##S(C* destEnd, size_t cchRemaining, unsigned long flags);               \
    void StringExHandleOtherFlags##S(C* dest, size_t cchDest, size_t cchOriginalLength, unsigned long flags);

// Expands the list for char with suffix A and for wchar_t with suffix W; because the suffix is
// part of every name, the two families never overload each other.
VORTAN_STRSAFE_DECLARE(char, A)
VORTAN_STRSAFE_DECLARE(wchar_t, W)

#undef VORTAN_STRSAFE_DECLARE
