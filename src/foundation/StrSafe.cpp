// The bounded string functions: one template per worker and per Ex rule,
// instantiated for char and wchar_t, and the thin A/W entry points.

#include "foundation/StrSafe.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "foundation/StrSafeFormat.h"

namespace {

// ExValidateDest refuses flags outside this mask, and RunEx then treats the destination as
// unusable. The low byte of the flags is the fill byte that FillBehindNull and OtherFlags write.
constexpr unsigned long kValidFlags = 0x1FFF;

// A static empty string that ExValidateSrc substitutes for a null source under
// STRSAFE_IGNORE_NULLS, so later code can always read a terminator.
template <typename C>
const C* EmptyText() {
    static const C empty[1] = {0};
    return empty;
}

// Counts characters up to the first zero but reads no more than cchMax of them. When no zero lies
// within cchMax, the reported length is 0 and the result is invalid-parameter, so callers never
// get a length that runs off the buffer. Example: "abc" fails with cchMax 3 and gives 3 with
// cchMax 4.
template <typename C>
HRESULT LengthWorker(const C* text, size_t cchMax, size_t* length) {
    size_t n = 0;
    while (n < cchMax && text[n] != 0) {
        ++n;
    }
    if (length != nullptr) {
        *length = n < cchMax ? n : 0;
    }
    return n < cchMax ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}

// The base precondition for every destination: non-null, room for at least the terminator, and no
// larger than STRSAFE_MAX_CCH.
template <typename C>
HRESULT ValidateDest(const C* dest, size_t cchDest) {
    return dest == nullptr || cchDest == 0 || cchDest > STRSAFE_MAX_CCH ? STRSAFE_E_INVALID_PARAMETER : S_OK;
}

// Also measures the text already in dest, for the appending functions; a dest that holds no
// terminator within cchDest fails here.
template <typename C>
HRESULT ValidateDestAndLength(const C* dest, size_t cchDest, size_t* length) {
    const HRESULT hr = ValidateDest(dest, cchDest);
    if (hr != S_OK) {
        *length = 0;
        return hr;
    }
    return LengthWorker(dest, cchDest, length);
}

// Takes the source by address so that a null can be swapped for EmptyText; cchToCopy may be null
// when the caller has no count, as for a format string.
template <typename C>
HRESULT ExValidateSrc(const C** src, size_t* cchToCopy, unsigned long flags) {
    if (*src == nullptr) {
        if ((flags & STRSAFE_IGNORE_NULLS) == 0) {
            return STRSAFE_E_INVALID_PARAMETER;
        }
        *src = EmptyText<C>();
    }
    return cchToCopy != nullptr && *cchToCopy > STRSAFE_MAX_CCH ? STRSAFE_E_INVALID_PARAMETER : S_OK;
}

// Under STRSAFE_IGNORE_NULLS a zero-sized destination passes whether or not it is null, so the Ex
// frame can still report success for an empty result; without that flag, ValidateDest's stricter
// rule applies.
template <typename C>
HRESULT ExValidateDest(const C* dest, size_t cchDest, unsigned long flags) {
    if ((flags & ~kValidFlags) != 0) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if ((flags & STRSAFE_IGNORE_NULLS) != 0) {
        return (dest == nullptr && cchDest != 0) || cchDest > STRSAFE_MAX_CCH ? STRSAFE_E_INVALID_PARAMETER : S_OK;
    }
    return ValidateDest(dest, cchDest);
}

// Zeroes the length first, so RunEx sees an original length of 0 on every failure, and skips
// measuring when cchDest is 0, which ExValidateDest may have let through.
template <typename C>
HRESULT ExValidateDestAndLength(const C* dest, size_t cchDest, size_t* length, unsigned long flags) {
    *length = 0;
    const HRESULT hr = ExValidateDest(dest, cchDest, flags);
    if (hr != S_OK || cchDest == 0) {
        return hr;
    }
    return LengthWorker(dest, cchDest, length);
}

// destEnd points at the terminator; the cchRemaining - 1 characters after it are filled byte by
// byte with the low flag byte, so a wide character gets that byte in each of its bytes.
template <typename C>
void FillBehindNull(C* destEnd, size_t cchRemaining, unsigned long flags) {
    // With cchRemaining 1 the terminator sits in the last slot and nothing lies behind it.
    if (cchRemaining > 1) {
        std::memset(destEnd + 1, static_cast<int>(flags & 0xFF), (cchRemaining - 1) * sizeof(C));
    }
}

// On failure these run in this order, each later rule overriding the earlier ones. NO_TRUNCATION
// cuts an append back to the text that was there before; for a copy, whose original length is 0,
// it empties the buffer. FILL_ON_FAILURE overwrites the whole buffer with the fill byte and
// terminates it at its end unless that byte is zero. NULL_ON_FAILURE leaves an empty string.
template <typename C>
void OtherFlags(C* dest, size_t cchDest, size_t cchOriginalLength, unsigned long flags) {
    if ((flags & STRSAFE_NO_TRUNCATION) != 0 && cchOriginalLength < cchDest) {
        dest[cchOriginalLength] = 0;
    }
    if ((flags & STRSAFE_FILL_ON_FAILURE) != 0) {
        std::memset(dest, static_cast<int>(flags & 0xFF), cchDest * sizeof(C));
        if ((flags & 0xFF) != 0) {
            dest[cchDest - 1] = 0;
        }
    }
    if ((flags & STRSAFE_NULL_ON_FAILURE) != 0) {
        dest[0] = 0;
    }
}

// Copies at most cchDest - 1 characters, stopping early at cchToCopy or at the source's
// terminator, and always terminates dest, so cchDest must be at least 1. The result is
// insufficient-buffer only when room ran out while the source still had characters within
// cchToCopy. Example: cchDest 4 with source "hello" leaves "hel" and fails; source "hel" fits
// exactly and succeeds.
template <typename C>
HRESULT CopyWorker(C* dest, size_t cchDest, size_t* copied, const C* src, size_t cchToCopy) {
    size_t n = 0;
    while (n + 1 < cchDest && n < cchToCopy && src[n] != 0) {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = 0;
    if (copied != nullptr) {
        *copied = n;
    }
    // src[n] is read only when n < cchToCopy, so a counted source is never read past its count.
    return n < cchToCopy && src[n] != 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

// The overloads pick the narrow or the wide formatter by the destination's character type, so
// VPrintfWorker stays a single template.
int FormatHelper(char* dest, size_t cch, const char* format, va_list args) {
    return _vsprintf_helper(dest, cch, format, nullptr, args);
}
int FormatHelper(wchar_t* dest, size_t cch, const wchar_t* format, va_list args) {
    return _vswprintf_helper(dest, cch, format, nullptr, args);
}

// Any negative result from the formatter counts as a cut. The length handed back is measured from
// the buffer afterwards, not taken from the formatter.
template <typename C>
HRESULT VPrintfWorker(C* dest, size_t cchDest, size_t* written, const C* format, va_list args) {
    const int result = FormatHelper(dest, cchDest, format, args);
    if (written != nullptr) {
        LengthWorker(dest, cchDest, written);
    }
    return result < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

// One character of `input`, or kEndOfInput, or kUndecodable when the wide
// read met bytes that are no character (fgetwc gives WEOF for both and
// tells them apart only by errno).
constexpr long kEndOfInput = -1;
// Both markers are negative, which keeps them apart from the non-negative characters that getc
// returns.
constexpr long kUndecodable = -2;

long ReadOne(std::FILE* input, char*) {
    const int ch = std::getc(input);
    return ch == EOF ? kEndOfInput : ch;
}
// errno is cleared before the read because fgetwc leaves it unchanged at a plain end of input; an
// EILSEQ left over from earlier would otherwise turn an end of input into an undecodable one.
long ReadOne(std::FILE* input, wchar_t*) {
    errno = 0;
    const wint_t ch = std::fgetwc(input);
    if (ch == WEOF) {
        return errno == EILSEQ ? kUndecodable : kEndOfInput;
    }
    return static_cast<long>(ch);
}

// Reads one line into at most cchDest - 1 characters. The newline is consumed but not stored, and
// a longer line stops when the room is full with S_OK, leaving the rest in the stream. End of
// input after some characters gives S_OK; only an end before any character gives
// STRSAFE_E_END_OF_FILE.
template <typename C>
HRESULT GetsWorker(std::FILE* input, C* dest, size_t cchDest, size_t* read) {
    size_t n = 0;
    HRESULT hr = S_OK;
    if (cchDest <= 1) {
        // No room for a character: nothing is read.
        hr = STRSAFE_E_INSUFFICIENT_BUFFER;
    } else {
        while (n + 1 < cchDest) {
            const long ch = ReadOne(input, dest);
            if (ch == kUndecodable) {
                // What was read before stays, terminated, as for a cut.
                hr = STRSAFE_E_NO_UNICODE_TRANSLATION;
                break;
            }
            if (ch == kEndOfInput) {
                hr = n == 0 ? STRSAFE_E_END_OF_FILE : S_OK;
                break;
            }
            if (ch == '\n') {
                break;
            }
            dest[n++] = static_cast<C>(ch);
        }
    }
    // With cchDest 1 this still writes an empty string, although the result is
    // insufficient-buffer; with 0 nothing is touched.
    if (cchDest != 0) {
        dest[n] = 0;
    }
    if (read != nullptr) {
        *read = n;
    }
    return hr;
}

// The Ex frame shared by every Ex function: checks, the operation, then the
// success fill or the failure flags, then the two out-parameters.
// `core(dest, cchDest, originalLength)` runs only after the checks passed.
template <typename C, typename Core>
HRESULT RunEx(C* dest, size_t cchDest, C** destEnd, size_t* remaining, unsigned long flags, bool appends,
              Core core) {
    // Stays 0 unless the call appends, so a copy's core writes from dest itself and NO_TRUNCATION
    // empties a failed copy.
    size_t originalLength = 0;
    HRESULT hr = appends ? ExValidateDestAndLength(dest, cchDest, &originalLength, flags)
                         : ExValidateDest(dest, cchDest, flags);
    if (hr == S_OK) {
        // The core runs only after the checks pass, and its result decides between the success
        // fill and the failure flags below.
        hr = core(dest, cchDest, originalLength);
    }
    // Repeats ExValidateDest's plain checks, so that failure flags and out-parameters never write
    // into a null or zero-sized buffer, which STRSAFE_IGNORE_NULLS lets past the checks.
    const bool destUsable = dest != nullptr && cchDest >= 1 && cchDest <= STRSAFE_MAX_CCH &&
                            (flags & ~kValidFlags) == 0;
    size_t length = 0;
    if (hr == S_OK) {
        // The frame does not get the new length from the core, so it measures the text before
        // filling behind its terminator.
        if (cchDest != 0 && (flags & STRSAFE_FILL_BEHIND_NULL) != 0) {
            LengthWorker(dest, cchDest, &length);
            FillBehindNull(dest + length, cchDest - length, flags);
        }
    } else if (destUsable) {
        OtherFlags(dest, cchDest, originalLength, flags);
    }
    // destEnd and remaining come from the text as it stands after the fill or failure flags.
    // Example: cchDest 10 holding "abc" gives destEnd dest + 3 and remaining 7, the terminator's
    // slot included.
    if (destUsable && LengthWorker(dest, cchDest, &length) == S_OK) {
        if (destEnd != nullptr) {
            *destEnd = dest + length;
        }
        if (remaining != nullptr) {
            *remaining = cchDest - length;
        }
    } else if (cchDest == 0 && hr != STRSAFE_E_INVALID_PARAMETER) {
        if (destEnd != nullptr) {
            *destEnd = dest;
        }
        if (remaining != nullptr) {
            *remaining = 0;
        }
    }
    return hr;
}

template <typename C>
HRESULT CopyEx(C* dest, size_t cchDest, const C* src, size_t cchToCopy, C** destEnd, size_t* remaining,
               unsigned long flags, bool appends) {
    // The source is checked inside the core, so it is examined only when the destination passed.
    return RunEx(dest, cchDest, destEnd, remaining, flags, appends, [&](C* d, size_t cch, size_t original) {
        const HRESULT hr = ExValidateSrc(&src, &cchToCopy, flags);
        if (hr != S_OK) {
            return hr;
        }
        // Reached only under STRSAFE_IGNORE_NULLS, because without it ExValidateDest refuses a
        // zero size.
        if (cch == 0) {
            // Nothing fits; only an empty source succeeds.
            return cchToCopy == 0 || *src == 0 ? S_OK
                   : d == nullptr              ? STRSAFE_E_INVALID_PARAMETER
                                               : STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        // original is the length of the text already in d for an append and 0 for a copy. Example:
        // cch 8 holding "ab" copies into d + 2 with 6 characters of room.
        return CopyWorker(d + original, cch - original, nullptr, src, cchToCopy);
    });
}

// Unlike CopyEx, a bad source still empties a valid destination, so the caller does not read stale
// text after the failure.
template <typename C>
HRESULT Copy(C* dest, size_t cchDest, const C* src, size_t cchToCopy) {
    HRESULT hr = ValidateDest(dest, cchDest);
    if (hr != S_OK) {
        return hr;
    }
    if (src == nullptr || cchToCopy > STRSAFE_MAX_CCH) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyWorker(dest, cchDest, nullptr, src, cchToCopy);
}

// A bad source leaves dest as it was. The copy goes into the room after the existing text; when
// dest is already full (length cchDest - 1), only the terminator is rewritten and any non-empty
// source fails as insufficient.
template <typename C>
HRESULT Cat(C* dest, size_t cchDest, const C* src, size_t cchToAppend) {
    size_t length = 0;
    HRESULT hr = ValidateDestAndLength(dest, cchDest, &length);
    if (hr != S_OK) {
        return hr;
    }
    if (src == nullptr || cchToAppend > STRSAFE_MAX_CCH) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyWorker(dest + length, cchDest - length, nullptr, src, cchToAppend);
}

// As in Copy, a null format leaves an empty string in a valid destination.
template <typename C>
HRESULT VPrintf(C* dest, size_t cchDest, const C* format, va_list args) {
    HRESULT hr = ValidateDest(dest, cchDest);
    if (hr != S_OK) {
        return hr;
    }
    if (format == nullptr) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return VPrintfWorker(dest, cchDest, nullptr, format, args);
}

template <typename C>
HRESULT VPrintfEx(C* dest, size_t cchDest, C** destEnd, size_t* remaining, unsigned long flags, const C* format,
                  va_list args) {
    return RunEx(dest, cchDest, destEnd, remaining, flags, false, [&](C* d, size_t cch, size_t) {
        const HRESULT hr = ExValidateSrc(&format, nullptr, flags);
        if (hr != S_OK) {
            return hr;
        }
        // Reachable only under IGNORE_NULLS with a zero size; an empty format needs no room and
        // succeeds.
        if (cch == 0) {
            return *format == 0 ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        return VPrintfWorker(d, cch, nullptr, format, args);
    });
}

// Always reads the process's standard input.
template <typename C>
HRESULT Gets(C* dest, size_t cchDest) {
    const HRESULT hr = ValidateDest(dest, cchDest);
    return hr != S_OK ? hr : GetsWorker(stdin, dest, cchDest, nullptr);
}

template <typename C>
HRESULT GetsEx(C* dest, size_t cchDest, C** destEnd, size_t* remaining, unsigned long flags) {
    // A zero size reaches the core only under IGNORE_NULLS and is refused there, since even an
    // empty line needs a terminator.
    return RunEx(dest, cchDest, destEnd, remaining, flags, false, [&](C* d, size_t cch, size_t) {
        return cch == 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : GetsWorker(stdin, d, cch, nullptr);
    });
}

// Checks text and cchMax before measuring, so LengthWorker never runs on null; *length is 0 on
// every failure.
template <typename C>
HRESULT Length(const C* text, size_t cchMax, size_t* length) {
    if (text == nullptr || cchMax > STRSAFE_MAX_CCH) {
        if (length != nullptr) {
            *length = 0;
        }
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return LengthWorker(text, cchMax, length);
}

// A Cb function's room in bytes: the characters left plus the odd bytes of
// a wide destination whose byte size is not a multiple of four.
template <typename C>
class CByteRoom {
public:
    CByteRoom(size_t* bytes, size_t cbDest) : m_bytes(bytes), m_cbDest(cbDest) {}
    // Hands the Ex call a place for the count only when the caller wants one; a null pointer keeps
    // the Ex frame from writing any count.
    size_t* Characters() { return m_bytes != nullptr ? &m_characters : nullptr; }
    // Converts on destruction, after the Ex call has returned. kUnset marks a count the frame
    // never wrote, and then the caller's value stays untouched. Example with a four-byte wchar_t
    // and 10 bytes: the call sees 2 characters, and 1 left gives 1 * 4 + 10 % 4 = 6 bytes.
    ~CByteRoom() {
        if (m_bytes != nullptr && m_characters != kUnset) {
            *m_bytes = m_characters * sizeof(C) + m_cbDest % sizeof(C);
        }
    }

private:
    static constexpr size_t kUnset = static_cast<size_t>(-1);
    size_t* m_bytes;
    size_t m_cbDest;
    size_t m_characters = kUnset;
};

}  // namespace

// Defines every public A or W entry point over the templates above. Cch versions pass counts
// through, while Cb versions divide byte sizes by sizeof(C), dropping odd bytes. STRSAFE_MAX_CCH
// as the source count means the whole source up to its terminator. StringCbLength turns the
// character count back into bytes, and StringCbPrintfEx scopes its CByteRoom in a block so the
// byte count is stored before va_end. The Worker and Validate functions expose the inner templates
// unchanged.
#define VORTAN_STRSAFE_DEFINE(C, S)                                                                           \
    HRESULT StringCchCopy##S(C* d, size_t n, const C* s) { return Copy(d, n, s, STRSAFE_MAX_CCH); }            \
    HRESULT StringCbCopy##S(C* d, size_t b, const C* s) { return Copy(d, b / sizeof(C), s, STRSAFE_MAX_CCH); } \
    HRESULT StringCchCopyEx##S(C* d, size_t n, const C* s, C** e, size_t* r, unsigned long f) {               \
        return CopyEx(d, n, s, STRSAFE_MAX_CCH, e, r, f, false);                                             \
    }                                                                                                          \
    HRESULT StringCbCopyEx##S(C* d, size_t b, const C* s, C** e, size_t* r, unsigned long f) {                \
        CByteRoom<C> room(r, b);                                                                               \
        return CopyEx(d, b / sizeof(C), s, STRSAFE_MAX_CCH, e, room.Characters(), f, false);                 \
    }                                                                                                          \
    HRESULT StringCchCopyN##S(C* d, size_t n, const C* s, size_t k) { return Copy(d, n, s, k); }               \
    HRESULT StringCbCopyN##S(C* d, size_t b, const C* s, size_t k) {                                          \
        return Copy(d, b / sizeof(C), s, k / sizeof(C));                                                     \
    }                                                                                                          \
    HRESULT StringCchCopyNEx##S(C* d, size_t n, const C* s, size_t k, C** e, size_t* r, unsigned long f) {    \
        return CopyEx(d, n, s, k, e, r, f, false);                                                           \
    }                                                                                                          \
    HRESULT StringCbCopyNEx##S(C* d, size_t b, const C* s, size_t k, C** e, size_t* r, unsigned long f) {     \
        CByteRoom<C> room(r, b);                                                                               \
        return CopyEx(d, b / sizeof(C), s, k / sizeof(C), e, room.Characters(), f, false);                   \
    }                                                                                                          \
    HRESULT StringCchCat##S(C* d, size_t n, const C* s) { return Cat(d, n, s, STRSAFE_MAX_CCH); }              \
    HRESULT StringCbCat##S(C* d, size_t b, const C* s) { return Cat(d, b / sizeof(C), s, STRSAFE_MAX_CCH); }   \
    HRESULT StringCchCatEx##S(C* d, size_t n, const C* s, C** e, size_t* r, unsigned long f) {                \
        return CopyEx(d, n, s, STRSAFE_MAX_CCH, e, r, f, true);                                              \
    }                                                                                                          \
    HRESULT StringCbCatEx##S(C* d, size_t b, const C* s, C** e, size_t* r, unsigned long f) {                 \
        CByteRoom<C> room(r, b);                                                                               \
        return CopyEx(d, b / sizeof(C), s, STRSAFE_MAX_CCH, e, room.Characters(), f, true);                  \
    }                                                                                                          \
    HRESULT StringCchCatN##S(C* d, size_t n, const C* s, size_t k) { return Cat(d, n, s, k); }                 \
    HRESULT StringCbCatN##S(C* d, size_t b, const C* s, size_t k) {                                           \
        return Cat(d, b / sizeof(C), s, k / sizeof(C));                                                      \
    }                                                                                                          \
    HRESULT StringCchCatNEx##S(C* d, size_t n, const C* s, size_t k, C** e, size_t* r, unsigned long f) {     \
        return CopyEx(d, n, s, k, e, r, f, true);                                                            \
    }                                                                                                          \
    HRESULT StringCbCatNEx##S(C* d, size_t b, const C* s, size_t k, C** e, size_t* r, unsigned long f) {      \
        CByteRoom<C> room(r, b);                                                                               \
        return CopyEx(d, b / sizeof(C), s, k / sizeof(C), e, room.Characters(), f, true);                    \
    }                                                                                                          \
    HRESULT StringCchVPrintf##S(C* d, size_t n, const C* fmt, va_list a) { return VPrintf(d, n, fmt, a); }     \
    HRESULT StringCbVPrintf##S(C* d, size_t b, const C* fmt, va_list a) {                                     \
        return VPrintf(d, b / sizeof(C), fmt, a);                                                            \
    }                                                                                                          \
    HRESULT StringCchVPrintfEx##S(C* d, size_t n, C** e, size_t* r, unsigned long f, const C* fmt, va_list a) { \
        return VPrintfEx(d, n, e, r, f, fmt, a);                                                             \
    }                                                                                                          \
    HRESULT StringCbVPrintfEx##S(C* d, size_t b, C** e, size_t* r, unsigned long f, const C* fmt, va_list a) {  \
        CByteRoom<C> room(r, b);                                                                               \
        return VPrintfEx(d, b / sizeof(C), e, room.Characters(), f, fmt, a);                                 \
    }                                                                                                          \
    HRESULT StringCchPrintf##S(C* d, size_t n, const C* fmt, ...) {                                          \
        va_list a;                                                                                             \
        va_start(a, fmt);                                                                                      \
        const HRESULT hr = VPrintf(d, n, fmt, a);                                                            \
        va_end(a);                                                                                             \
        return hr;                                                                                             \
    }                                                                                                          \
    HRESULT StringCbPrintf##S(C* d, size_t b, const C* fmt, ...) {                                           \
        va_list a;                                                                                             \
        va_start(a, fmt);                                                                                      \
        const HRESULT hr = VPrintf(d, b / sizeof(C), fmt, a);                                                \
        va_end(a);                                                                                             \
        return hr;                                                                                             \
    }                                                                                                          \
    HRESULT StringCchPrintfEx##S(C* d, size_t n, C** e, size_t* r, unsigned long f, const C* fmt, ...) {     \
        va_list a;                                                                                             \
        va_start(a, fmt);                                                                                      \
        const HRESULT hr = VPrintfEx(d, n, e, r, f, fmt, a);                                                 \
        va_end(a);                                                                                             \
        return hr;                                                                                             \
    }                                                                                                          \
    HRESULT StringCbPrintfEx##S(C* d, size_t b, C** e, size_t* r, unsigned long f, const C* fmt, ...) {      \
        va_list a;                                                                                             \
        va_start(a, fmt);                                                                                      \
        HRESULT hr;                                                                                            \
        {                                                                                                      \
            CByteRoom<C> room(r, b);                                                                           \
            hr = VPrintfEx(d, b / sizeof(C), e, room.Characters(), f, fmt, a);                               \
        }                                                                                                      \
        va_end(a);                                                                                             \
        return hr;                                                                                             \
    }                                                                                                          \
    HRESULT StringCchGets##S(C* d, size_t n) { return Gets(d, n); }                                            \
    HRESULT StringCbGets##S(C* d, size_t b) { return Gets(d, b / sizeof(C)); }                                 \
    HRESULT StringCchGetsEx##S(C* d, size_t n, C** e, size_t* r, unsigned long f) {                           \
        return GetsEx(d, n, e, r, f);                                                                        \
    }                                                                                                          \
    HRESULT StringCbGetsEx##S(C* d, size_t b, C** e, size_t* r, unsigned long f) {                            \
        CByteRoom<C> room(r, b);                                                                               \
        return GetsEx(d, b / sizeof(C), e, room.Characters(), f);                                            \
    }                                                                                                          \
    HRESULT StringCchLength##S(const C* t, size_t n, size_t* l) { return Length(t, n, l); }                    \
    HRESULT StringCbLength##S(const C* t, size_t b, size_t* l) {                                              \
        const HRESULT hr = Length(t, b / sizeof(C), l);                                                      \
        if (l != nullptr) {                                                                                    \
            *l *= sizeof(C);                                                                                   \
        }                                                                                                      \
        return hr;                                                                                             \
    }                                                                                                          \
    HRESULT StringCopyWorker##S(C* d, size_t n, size_t* c, const C* s, size_t k) {                           \
        return CopyWorker(d, n, c, s, k);                                                                    \
    }                                                                                                          \
    HRESULT StringVPrintfWorker##S(C* d, size_t n, size_t* w, const C* fmt, va_list a) {                     \
        return VPrintfWorker(d, n, w, fmt, a);                                                               \
    }                                                                                                          \
    HRESULT StringGetsWorker##S(std::FILE* in, C* d, size_t n, size_t* r) { return GetsWorker(in, d, n, r); } \
    HRESULT StringLengthWorker##S(const C* t, size_t n, size_t* l) { return LengthWorker(t, n, l); }           \
    HRESULT StringValidateDest##S(const C* d, size_t n) { return ValidateDest(d, n); }                         \
    HRESULT StringValidateDestAndLength##S(const C* d, size_t n, size_t* l) {                                 \
        return ValidateDestAndLength(d, n, l);                                                               \
    }                                                                                                          \
    HRESULT StringExValidateSrc##S(const C** s, size_t* k, unsigned long f) { return ExValidateSrc(s, k, f); } \
    HRESULT StringExValidateDest##S(const C* d, size_t n, unsigned long f) { return ExValidateDest(d, n, f); } \
    HRESULT StringExValidateDestAndLength##S(const C* d, size_t n, size_t* l, unsigned long f) {              \
        return ExValidateDestAndLength(d, n, l, f);                                                          \
    }                                                                                                          \
    void StringExHandleFillBehindNull##S(C* e, size_t r, unsigned long f) { FillBehindNull(e, r, f); }         \
    void StringExHandleOtherFlags##S(C* d, size_t n, size_t o, unsigned long f) { OtherFlags(d, n, o, f); }

// Instantiates the whole set for narrow text with suffix A and for wide text with suffix W.
VORTAN_STRSAFE_DEFINE(char, A)
VORTAN_STRSAFE_DEFINE(wchar_t, W)
