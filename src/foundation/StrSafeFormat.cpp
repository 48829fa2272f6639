// Narrow and wide printf engines with Windows runtime format rules, and the
// double-to-digits helpers they share. Digits come from std::to_chars, which
// rounds correctly; layout (sign, padding, exponent, 'g' choice) is ours.

#include "foundation/StrSafeFormat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/CountedString.h"

namespace {

constexpr int kMaxPrecision = 512;

template <typename CharT>
void WriteRepeated(CharT ch, int count, StrSafeOutput<CharT>* out) {
    // The loop ends as soon as the output stops accepting characters, so a width saturated at
    // INT_MAX costs only as many iterations as there is room.
    for (int i = 0; i < count && out->writing; ++i) {
        write_char(ch, out);
    }
}

// One parsed conversion specification: the flag characters, the width (0 when none), the precision
// (-1 when none is given, which the emitters read as their default) and the length modifier, kNone
// when absent.
struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    int precision = -1;
    enum { kNone, kChar, kShort, kLong, kLongLong, kInt32, kInt64, kPtr, kIntMax, kLongDouble, kWide, kNarrow } size = kNone;
};

// Pads `body` (bodyLength characters, prefix counted separately) to the
// field width.
template <typename CharT>
void EmitField(const Spec& spec, const char* prefix, const CharT* body, size_t bodyLength, int zeroFill,
               bool padWithZeros, StrSafeOutput<CharT>* out) {
    // used is everything but padding, kept in long long so a body longer than INT_MAX still
    // compares correctly with the width. Example: width 8, prefix "-", zeroFill 2 and body "42"
    // give used 5 and pad 3.
    const int prefixLength = static_cast<int>(std::strlen(prefix));
    const long long used = prefixLength + zeroFill + static_cast<long long>(bodyLength);
    const int pad = spec.width > used ? static_cast<int>(spec.width - used) : 0;
    // Space padding goes before the sign or 0x prefix and zero padding after it, so %06d of -42
    // becomes "-00042" and %6d becomes "   -42".
    if (!spec.left && !padWithZeros) {
        WriteRepeated(static_cast<CharT>(' '), pad, out);
    }
    for (int i = 0; i < prefixLength; ++i) {
        write_char(static_cast<CharT>(prefix[i]), out);
    }
    if (!spec.left && padWithZeros) {
        WriteRepeated(static_cast<CharT>('0'), pad, out);
    }
    // Precision zeros belong to the number and are written whatever the justification, between any
    // padding and the digits.
    WriteRepeated(static_cast<CharT>('0'), zeroFill, out);
    write_string(body, bodyLength, out);
    // Left justification always pads with spaces after the text; padWithZeros has no effect then.
    if (spec.left) {
        WriteRepeated(static_cast<CharT>(' '), pad, out);
    }
}

template <typename CharT>
void EmitNarrowText(const Spec& spec, const char* text, size_t length, int zeroFill, bool padWithZeros,
                    const char* prefix, StrSafeOutput<CharT>* out) {
    // Widens byte by byte through unsigned char, so bytes above 127 become values 128 to 255 in
    // the wide engine and are copied unchanged in the narrow one. length must fit the array;
    // callers pass integer digits, the three letters of inf or nan, or cfltcvt output.
    CharT wide[kCvtBufferSize + 16];
    for (size_t i = 0; i < length; ++i) {
        wide[i] = static_cast<CharT>(static_cast<unsigned char>(text[i]));
    }
    EmitField(spec, prefix, wide, length, zeroFill, padWithZeros, out);
}

// Integer conversions d i o u x X p.
template <typename CharT>
void EmitInteger(const Spec& specIn, CharT conversion, unsigned long long magnitude, bool negative,
                 StrSafeOutput<CharT>* out) {
    Spec spec = specIn;
    char digits[32];
    int count = 0;
    // 'p' prints in base 16 with the uppercase alphabet, since only 'x' selects lowercase.
    const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16 : 10;
    const char* alphabet = (conversion == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
    // A magnitude of zero produces no digits at all. The default precision of 1 then supplies the
    // single '0' through zeroFill, while an explicit precision of 0 prints nothing, so %.0d of 0
    // gives an empty field.
    for (unsigned long long v = magnitude; v != 0; v /= base) {
        digits[count++] = alphabet[v % base];
    }
    char body[32];
    // Digits were collected least significant first; this reverses them into body.
    for (int i = 0; i < count; ++i) {
        body[i] = digits[count - 1 - i];
    }
    int precision = spec.precision < 0 ? 1 : spec.precision;
    const char* prefix = "";
    if (conversion == 'd' || conversion == 'i') {
        // Only d and i get a sign, with '+' taking priority over ' '.
        prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    } else if (spec.alternate && magnitude != 0 && conversion == 'x') {
        prefix = "0x";
    } else if (spec.alternate && magnitude != 0 && conversion == 'X') {
        prefix = "0X";
    } else if (spec.alternate && conversion == 'o' && precision <= count) {
        precision = count + 1;  // one leading zero
    }
    const int zeroFill = precision > count ? precision - count : 0;
    // The '0' flag pads with zeros only when no precision is given: %08.3d of 5 gives "     005".
    EmitNarrowText(spec, body, static_cast<size_t>(count), zeroFill, spec.zero && spec.precision < 0, prefix, out);
}

// Floating conversions e E f F g G.
template <typename CharT>
void EmitFloating(const Spec& spec, CharT conversion, double value, StrSafeOutput<CharT>* out) {
    // signbit rather than value < 0, so -0.0 prints with a minus and a NaN whose sign bit is set
    // prints "-nan".
    const bool negative = std::signbit(value);
    const char* prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    const bool upper = conversion == 'E' || conversion == 'F' || conversion == 'G';
    // Infinity and NaN keep the sign prefix but ignore the precision and the '0' flag.
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        EmitNarrowText(spec, text, 3, 0, false, prefix, out);
        return;
    }
    char text[kCvtBufferSize];
    // cfltcvt takes only lowercase e, f or g; uppercase output is requested separately through
    // upper.
    const char fmt = static_cast<char>(conversion == 'F' ? 'f' : (conversion | 0x20));
    // The magnitude is converted because the sign is already in prefix; with no precision, six
    // digits are used.
    cfltcvt(std::fabs(value), text, fmt, spec.precision < 0 ? 6 : spec.precision, upper, spec.alternate);
    // Unlike integers, floats honour the '0' flag even when a precision is given.
    EmitNarrowText(spec, text, std::strlen(text), 0, spec.zero, prefix, out);
}

// Counts elements up to the terminator but never looks at more than available, so an unterminated
// counted buffer is not read beyond its length.
template <typename CharT>
size_t BoundedLength(const CharT* text, size_t available) {
    size_t length = 0;
    while (length < available && text[length] != 0) {
        ++length;
    }
    return length;
}

// The most characters a string conversion may write, and read: its
// precision, or no limit.
size_t PrecisionLimit(const Spec& spec) {
    // A negative precision, including one from a negative '*' argument, means none was given.
    return spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
}

// Text of the other width, converted through the current locale. Both read
// at most `available` elements of `in`, fewer at its terminator, so a
// precision or a record length bounds what is read and a text needs no
// terminator within it. Each writes whole characters only, at most
// `precision` of its own; a text that cannot be converted gives false.
// With emit false they only count, into *produced.
bool ConvertOther(const char* in, size_t available, size_t precision, StrSafeOutput<wchar_t>* out, size_t* produced,
                  bool emit) {
    // A fresh shift state for each call, so the counting pass and the emitting pass decode the
    // same bytes identically.
    std::mbstate_t state{};
    const size_t inLength = BoundedLength(in, available);
    size_t count = 0;
    for (size_t i = 0; i < inLength;) {
        wchar_t ch = 0;
        const size_t used = std::mbrtowc(&ch, in + i, inLength - i, &state);
        // mbrtowc returns -2 when the bytes end inside a character. When inLength equals
        // precision, the bytes are taken as cut by the precision and the partial character is
        // dropped; otherwise an incomplete character fails below.
        if (used == static_cast<size_t>(-2) && inLength == precision) {
            break;  // the precision cut the last character: it is left out
        }
        // An invalid sequence, an incomplete one or a decoded null makes the whole text invalid.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            return false;
        }
        if (emit) {
            write_char(ch, out);
        }
        i += used;
        // count is in wide characters, each decoded from one or more bytes, so it never exceeds
        // precision.
        ++count;
    }
    *produced = count;
    return true;
}

// Here precision limits the output bytes and available limits the input characters. Each character
// goes whole or not at all: with precision 3, two one-byte characters followed by a two-byte one
// give count 2, since 2 + 2 exceeds 3.
bool ConvertOther(const wchar_t* in, size_t available, size_t precision, StrSafeOutput<char>* out, size_t* produced,
                  bool emit) {
    std::mbstate_t state{};
    size_t count = 0;
    for (size_t i = 0; i < available && in[i] != 0; ++i) {
        char bytes[MB_LEN_MAX];
        const size_t length = std::wcrtomb(bytes, in[i], &state);
        if (length == static_cast<size_t>(-1)) {
            return false;
        }
        if (count + length > precision) {
            break;
        }
        if (emit) {
            write_string(bytes, length, out);
        }
        count += length;
    }
    *produced = count;
    return true;
}

// One character argument of the other width, converted as strings are:
// the narrow engine's wide character to its bytes, the wide engine's byte
// to the character it is alone. false when it is no character.
bool ConvertOtherCharacter(va_list& args, char* text, size_t* length) {
    // The wide argument arrives promoted to wint_t; its bytes, at most MB_LEN_MAX, go into text
    // and their number into *length.
    std::mbstate_t state{};
    *length = std::wcrtomb(text, static_cast<wchar_t>(va_arg(args, wint_t)), &state);
    return *length != static_cast<size_t>(-1);
}

bool ConvertOtherCharacter(va_list& args, wchar_t* text, size_t* length) {
    // A char argument is promoted to int. The byte is decoded on its own: a result of 0 (the null
    // byte) or 1 is a character, while -2 (a byte that starts a longer sequence) and -1 are not.
    // *length is always 1.
    const char byte = static_cast<char>(va_arg(args, int));
    std::mbstate_t state{};
    const size_t used = std::mbrtowc(text, &byte, 1, &state);
    *length = 1;
    return used == 0 || used == 1;
}

// A string of the engine's own width (`own`) or the other one: at most
// `available` elements of `text` (a record's length, or no limit for a
// terminated string). A null text prints "(null)".
template <typename CharT, typename OtherT>
bool EmitString(const Spec& spec, bool own, const void* text, size_t available, StrSafeOutput<CharT>* out) {
    // Printed for a null pointer in the engine's own width, whichever width the argument was meant
    // to have.
    static const CharT kNullOwn[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    const size_t precision = PrecisionLimit(spec);
    const size_t limit = available < precision ? available : precision;
    if (text == nullptr || own) {
        const CharT* ownText = text == nullptr ? kNullOwn : static_cast<const CharT*>(text);
        // A null text is still cut by the precision, so %.3s of a null pointer prints "(nu". The
        // '0' flag zero-pads strings as well.
        EmitField(spec, "", ownText, BoundedLength(ownText, text == nullptr ? precision : limit), 0, spec.zero, out);
        return true;
    }
    const OtherT* otherText = static_cast<const OtherT*>(text);
    size_t produced = 0;
    // Counting comes first, so the padding is known before any of the string is written, and an
    // invalid text fails with nothing emitted for this field.
    if (!ConvertOther(otherText, limit, precision, out, &produced, false)) {
        return false;
    }
    // produced is in output units: bytes for the narrow engine, wide characters for the wide one.
    const int pad = spec.width > static_cast<long long>(produced) ? spec.width - static_cast<int>(produced) : 0;
    if (!spec.left) {
        WriteRepeated(static_cast<CharT>(spec.zero ? '0' : ' '), pad, out);
    }
    // The emitting pass reads the same input with a fresh state, as the counting pass did, so its
    // result is not checked.
    ConvertOther(otherText, limit, precision, out, &produced, true);
    if (spec.left) {
        WriteRepeated(static_cast<CharT>(' '), pad, out);
    }
    return true;
}

// The text and length in elements of a %Z record: narrow unless 'l' or 'w'
// says wide, in either engine. A null record or buffer gives a null text.
const void* CountedText(const Spec& spec, va_list& args, bool* wide, size_t* available) {
    *wide = spec.size == Spec::kLong || spec.size == Spec::kWide;
    *available = 0;
    // 'l' or 'w' selects a wide record in both engines; without them the record is narrow.
    if (*wide) {
        // Length counts bytes, hence the division below: with a 4-byte wchar_t, a Length of 10
        // gives 2 characters and the odd bytes are ignored.
        const CountedStringW* record = va_arg(args, const CountedStringW*);
        // A null record or buffer leaves *available at 0 and returns null, which EmitString prints
        // as "(null)".
        if (record == nullptr || record->Buffer == nullptr) {
            return nullptr;
        }
        *available = record->Length / sizeof(wchar_t);
        return record->Buffer;
    }
    const CountedStringA* record = va_arg(args, const CountedStringA*);
    if (record == nullptr || record->Buffer == nullptr) {
        return nullptr;
    }
    *available = record->Length;
    return record->Buffer;
}

template <typename CharT, typename OtherT>
int Output(StrSafeOutput<CharT>* out, const CharT* format, va_list args) {
    va_list ap;
    // The engine reads from its own copy, so the caller's va_list is not advanced.
    va_copy(ap, args);
    CharT* const start = out->position;
    bool valid = true;
    // Stops at the end of the format, at the first invalid conversion, or once the output is full.
    for (const CharT* p = format; *p != 0 && valid && out->writing; ++p) {
        if (*p != '%') {
            write_char(*p, out);
            continue;
        }
        ++p;
        Spec spec;
        for (;; ++p) {
            if (*p == '-') { spec.left = true; }
            else if (*p == '+') { spec.plus = true; }
            else if (*p == ' ') { spec.space = true; }
            else if (*p == '#') { spec.alternate = true; }
            else if (*p == '0') { spec.zero = true; }
            else { break; }
        }
        // A '*' width comes from the arguments, and a negative one means left justification.
        // INT_MIN is mapped to INT_MAX because negating it would overflow.
        if (*p == '*') {
            spec.width = va_arg(ap, int);
            if (spec.width < 0) {
                spec.left = true;
                spec.width = spec.width == INT_MIN ? INT_MAX : -spec.width;
            }
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) {
                // Width saturates at INT_MAX: the test keeps width * 10 + 9 within int, so a long
                // run of digits cannot overflow.
                spec.width = spec.width > (INT_MAX - 9) / 10 ? INT_MAX : spec.width * 10 + (*p - '0');
            }
        }
        if (*p == '.') {
            ++p;
            spec.precision = 0;
            if (*p == '*') {
                // A negative '*' precision is kept as is and then treated as if no precision were
                // given.
                spec.precision = va_arg(ap, int);
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p) {
                    spec.precision = spec.precision > (INT_MAX - 9) / 10 ? INT_MAX : spec.precision * 10 + (*p - '0');
                }
            }
        }
        // Length modifiers: h and hh, l and ll, I32, I64, a lone I, z or t for pointer-sized
        // values, j, L and w.
        if (*p == 'h') {
            spec.size = p[1] == 'h' ? (++p, Spec::kChar) : Spec::kShort;
            ++p;
        } else if (*p == 'l') {
            spec.size = p[1] == 'l' ? (++p, Spec::kLongLong) : Spec::kLong;
            ++p;
        } else if (*p == 'I' && p[1] == '3' && p[2] == '2') {
            spec.size = Spec::kInt32;
            p += 3;
        } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
            spec.size = Spec::kInt64;
            p += 3;
        } else if (*p == 'I' || *p == 'z' || *p == 't') {
            spec.size = Spec::kPtr;
            ++p;
        } else if (*p == 'j') {
            spec.size = Spec::kIntMax;
            ++p;
        } else if (*p == 'L') {
            spec.size = Spec::kLongDouble;
            ++p;
        } else if (*p == 'w') {
            spec.size = Spec::kWide;
            ++p;
        }
        const CharT conversion = *p;
        // Decides whether a c, s or Z argument has the engine's own width. h asks for narrow and l
        // or w for wide, and each counts as own only when it matches the engine; any other
        // modifier keeps the own width. In the wide engine, %hs is therefore a narrow string to
        // convert.
        const bool ownWidth = spec.size == Spec::kShort || spec.size == Spec::kChar
                                  ? sizeof(CharT) == 1
                                  : (spec.size == Spec::kLong || spec.size == Spec::kWide) ? sizeof(CharT) != 1
                                                                                             : true;
        switch (conversion) {
        case '%':
            write_char(static_cast<CharT>('%'), out);
            break;
        case 'd':
        case 'i': {
            long long v = 0;
            switch (spec.size) {
            // Values passed as promoted int are narrowed back to their declared type, so %hhd of
            // 200 prints -56.
            case Spec::kChar: v = static_cast<signed char>(va_arg(ap, int)); break;
            case Spec::kShort: v = static_cast<short>(va_arg(ap, int)); break;
            case Spec::kLong: v = va_arg(ap, long); break;
            // L with an integer conversion is read as long long, as are ll and I64.
            case Spec::kLongLong: case Spec::kInt64: case Spec::kLongDouble: v = va_arg(ap, long long); break;
            case Spec::kPtr: v = va_arg(ap, ptrdiff_t); break;
            case Spec::kIntMax: v = va_arg(ap, intmax_t); break;
            default: v = va_arg(ap, int); break;
            }
            // Negated in unsigned arithmetic, so LLONG_MIN gives 9223372036854775808 without
            // signed overflow.
            const unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
            EmitInteger(spec, conversion, magnitude, v < 0, out);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = 0;
            switch (spec.size) {
            case Spec::kChar: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case Spec::kShort: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case Spec::kLong: v = va_arg(ap, unsigned long); break;
            case Spec::kLongLong: case Spec::kInt64: case Spec::kLongDouble: v = va_arg(ap, unsigned long long); break;
            case Spec::kPtr: v = va_arg(ap, size_t); break;
            case Spec::kIntMax: v = va_arg(ap, uintmax_t); break;
            default: v = va_arg(ap, unsigned); break;
            }
            EmitInteger(spec, conversion, v, false, out);
            break;
        }
        case 'p': {
            Spec pointer = spec;
            // Pointers print as 2 * sizeof(void*) uppercase hex digits, zero-filled and without a
            // 0x prefix even with '#': 16 digits where pointers are 8 bytes.
            pointer.precision = 2 * static_cast<int>(sizeof(void*));
            EmitInteger(pointer, static_cast<CharT>('p'),
                        reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false, out);
            break;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
            // A long double is read at its own type and then narrowed, so L never prints more
            // precision than a double holds.
            const double v = spec.size == Spec::kLongDouble ? static_cast<double>(va_arg(ap, long double))
                                                            : va_arg(ap, double);
            EmitFloating(spec, conversion, v, out);
            break;
        }
        case 'c':
        case 'C': {
            // 'c' follows the modifier; 'C' with no modifier means the other width, so in the
            // narrow engine %C takes a wide character.
            const bool own = conversion == 'c' ? ownWidth : (spec.size == Spec::kNone ? false : ownWidth);
            CharT text[MB_LEN_MAX] = {};
            size_t length = 1;
            if (own) {
                text[0] = static_cast<CharT>(va_arg(ap, wint_t));
            } else if (!ConvertOtherCharacter(ap, text, &length)) {
                // A character that cannot be converted stops formatting, and Output returns -1.
                valid = false;
                break;
            }
            EmitField(spec, "", text, length, 0, spec.zero, out);
            break;
        }
        case 's':
        case 'S': {
            const bool own = conversion == 's' ? ownWidth : (spec.size == Spec::kNone ? false : ownWidth);
            const void* text = own ? static_cast<const void*>(va_arg(ap, const CharT*))
                                   : static_cast<const void*>(va_arg(ap, const OtherT*));
            // SIZE_MAX: a terminated string, limited only by its terminator and the precision.
            valid = EmitString<CharT, OtherT>(spec, own, text, SIZE_MAX, out);
            break;
        }
        case 'Z': {
            bool wide = false;
            size_t available = 0;
            const void* text = CountedText(spec, ap, &wide, &available);
            // The record counts as own when its width matches the engine's: a wide record in the
            // wide engine, a narrow one in the narrow engine.
            valid = EmitString<CharT, OtherT>(spec, wide == (sizeof(CharT) != 1), text, available, out);
            break;
        }
        default:
            // Unknown conversions, %n, %a and a '%' at the end of the format.
            valid = false;
            break;
        }
        // p rests on the conversion character. When the format ended inside a specification it
        // rests on the terminator, and the loop's ++p would step past it.
        if (*p == 0) {
            break;
        }
    }
    va_end(ap);
    // Any invalid conversion or a full buffer gives -1; whatever was written before stays in the
    // buffer.
    if (!valid || !out->writing) {
        return -1;
    }
    return static_cast<int>(out->position - start);
}

template <typename CharT, typename OtherT>
int Helper(CharT* dest, size_t size, const CharT* format, va_list args) {
    // One element of size is kept back for the terminator, so at most size - 1 characters are
    // formatted; size must be at least 1.
    StrSafeOutput<CharT> out{dest, size - 1, true, true};
    const int result = Output<CharT, OtherT>(&out, format, args);
    *out.position = 0;
    return result;
}

template <typename CharT, typename OtherT>
int Bounded(CharT* dest, size_t size, size_t count, const CharT* format, va_list args) {
    if (dest == nullptr || format == nullptr || size == 0) {
        return -1;
    }
    // Allows the smaller of count and size - 1 characters: with size 10 and count 4, Helper gets 5
    // and writes at most 4 characters and the terminator.
    const size_t room = count < size - 1 ? count : size - 1;
    return Helper<CharT, OtherT>(dest, room + 1, format, args);
}

}  // namespace

template <typename CharT>
void write_char(CharT ch, StrSafeOutput<CharT>* out) {
    if (!out->writing) {
        return;
    }
    // A character that does not fit turns writing off and is dropped; every later write is
    // ignored, which is how Output learns of truncation.
    if (out->room == 0) {
        out->writing = false;
        return;
    }
    *out->position++ = ch;
    --out->room;
}

template <typename CharT>
void write_string(const CharT* text, size_t length, StrSafeOutput<CharT>* out) {
    for (size_t i = 0; i < length && out->writing; ++i) {
        write_char(text[i], out);
    }
}

// Explicit instantiations, since the templates are defined only in this file.
template void write_char<char>(char, StrSafeOutput<char>*);
template void write_char<wchar_t>(wchar_t, StrSafeOutput<wchar_t>*);
template void write_string<char>(const char*, size_t, StrSafeOutput<char>*);
template void write_string<wchar_t>(const wchar_t*, size_t, StrSafeOutput<wchar_t>*);

// The unnamed locale parameter is ignored; conversions use the current C locale.
int _output_s_l(StrSafeOutput<char>* out, const char* format, void*, va_list args) {
    return Output<char, wchar_t>(out, format, args);
}
int _woutput_s_l(StrSafeOutput<wchar_t>* out, const wchar_t* format, void*, va_list args) {
    return Output<wchar_t, char>(out, format, args);
}
int _vsprintf_helper(char* dest, size_t size, const char* format, void*, va_list args) {
    return Helper<char, wchar_t>(dest, size, format, args);
}
int _vswprintf_helper(wchar_t* dest, size_t size, const wchar_t* format, void*, va_list args) {
    return Helper<wchar_t, char>(dest, size, format, args);
}
int __vsnprintf_s(char* dest, size_t size, size_t count, const char* format, va_list args) {
    return Bounded<char, wchar_t>(dest, size, count, format, args);
}
int __vsnprintf_s_l(char* dest, size_t size, size_t count, const char* format, void*, va_list args) {
    return Bounded<char, wchar_t>(dest, size, count, format, args);
}
int __vsnwprintf_s(wchar_t* dest, size_t size, size_t count, const wchar_t* format, va_list args) {
    return Bounded<wchar_t, char>(dest, size, count, format, args);
}
int __vsnwprintf_s_l(wchar_t* dest, size_t size, size_t count, const wchar_t* format, void*, va_list args) {
    return Bounded<wchar_t, char>(dest, size, count, format, args);
}

// Turns a magnitude into a plain digit string in buf plus the position of the decimal point, with
// the sign returned separately. With eflag, ndigits counts significant digits; otherwise it counts
// digits after the point.
char* cvt(double value, int ndigits, int* decpt, int* sign, char* buf, bool eflag) {
    *sign = std::signbit(value) ? 1 : 0;
    value = std::fabs(value);
    ndigits = ndigits < 0 ? 0 : ndigits > kMaxPrecision ? kMaxPrecision : ndigits;
    char text[kCvtBufferSize];
    if (eflag) {
        // Scientific form with significant - 1 digits after the point yields exactly significant
        // digits; 0 is treated as 1. One byte of text is kept back for the terminator.
        const int significant = ndigits == 0 ? 1 : ndigits;
        const auto r = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::scientific,
                                     significant - 1);
        *r.ptr = 0;
        // "d.ddde+XX": digits without the point, then the exponent.
        size_t n = 0;
        const char* p = text;
        for (; *p != 'e'; ++p) {
            if (*p != '.') {
                buf[n++] = *p;
            }
        }
        buf[n] = 0;
        *decpt = value == 0 ? 1 : std::atoi(p + 1) + 1;
        return buf;
    }
    // Fixed form keeps every integer digit: 3.14159 with 2 gives "3.14", buf "314" and decpt 1;
    // for 0.05 buf is "005", with the leading zero counted in decpt.
    const auto r = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::fixed, ndigits);
    *r.ptr = 0;
    size_t n = 0;
    int integerDigits = 0;
    bool beforePoint = true;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '.') {
            beforePoint = false;
            continue;
        }
        buf[n++] = *p;
        integerDigits += beforePoint ? 1 : 0;
    }
    buf[n] = 0;
    *decpt = integerDigits;
    return buf;
}

char* ecvtbuf(double value, int ndigits, int* decpt, int* sign, char* buf) {
    return cvt(value, ndigits, decpt, sign, buf, true);
}

char* fcvtbuf(double value, int ndigits, int* decpt, int* sign, char* buf) {
    return cvt(value, ndigits, decpt, sign, buf, false);
}

void cfltcvt(double value, char* buffer, char fmt, int precision, bool capexp, bool alternate) {
    precision = precision > kMaxPrecision ? kMaxPrecision : precision < 0 ? 0 : precision;
    char digits[kCvtBufferSize];
    int decpt = 0;
    int sign = 0;
    bool trimZeros = false;
    // 'g' with precision P (0 read as 1) first rounds to P significant digits, to learn the
    // exponent X of the rounded value: 999999.7 with P 6 rounds to 1e+06, so X is 6, not 5. It
    // then uses e with P - 1 digits when X < -4 or X >= P, otherwise f with P - 1 - X digits. So
    // 123456 stays "123456", while 1234567 becomes 1.23457e+006.
    if (fmt == 'g') {
        const int significant = precision == 0 ? 1 : precision;
        ecvtbuf(value, significant, &decpt, &sign, digits);
        const int exponent = decpt - 1;
        if (exponent < -4 || exponent >= significant) {
            fmt = 'e';
            precision = significant - 1;
        } else {
            fmt = 'f';
            precision = significant - 1 - exponent;
        }
        trimZeros = !alternate;
    }
    char* out = buffer;
    if (fmt == 'e') {
        ecvtbuf(value, precision + 1, &decpt, &sign, digits);
        *out++ = digits[0];
        // The point is written only when digits follow it or '#' asks for it.
        if (precision > 0 || alternate) {
            *out++ = '.';
        }
        std::memcpy(out, digits + 1, static_cast<size_t>(precision));
        out += precision;
        if (trimZeros) {
            // Trailing zeros go first, then a bare point: 1.50000e+000 becomes 1.5e+000.
            while (out[-1] == '0') {
                --out;
            }
            if (out[-1] == '.') {
                --out;
            }
        }
        const int exponent = value == 0 ? 0 : decpt - 1;
        *out++ = capexp ? 'E' : 'e';
        *out++ = exponent < 0 ? '-' : '+';
        // Always three digits, as the Windows runtime writes them: a
        // double's exponent never exceeds 324.
        const int magnitude = exponent < 0 ? -exponent : exponent;
        *out++ = static_cast<char>('0' + magnitude / 100);
        *out++ = static_cast<char>('0' + magnitude / 10 % 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
        *out = 0;
        return;
    }
    // decpt is the number of integer digits, copied before the point; the rest of digits follow
    // it.
    fcvtbuf(value, precision, &decpt, &sign, digits);
    const size_t total = std::strlen(digits);
    const size_t integerDigits = static_cast<size_t>(decpt);
    std::memcpy(out, digits, integerDigits);
    out += integerDigits;
    if (precision > 0 || alternate) {
        *out++ = '.';
    }
    std::memcpy(out, digits + integerDigits, total - integerDigits);
    out += total - integerDigits;
    // Trims only when there is a fraction. %g of 100000 arrives here with precision 0, and
    // trimming would strip it to "1".
    if (trimZeros && precision > 0) {
        while (out[-1] == '0') {
            --out;
        }
        if (out[-1] == '.') {
            --out;
        }
    }
    *out = 0;
}
