#include "store/DateText.h"

#include <exception>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace date_text {
namespace {

// Boost's date and duration parsers hand each field to lexical_cast, whose
// digit loop multiplies before it checks the character, and for int keeps
// multiplying past nine digits: a stray byte or a long field inside a device's
// date is signed overflow, undefined behaviour, not a clean failure. No date
// of ours needs more than fields of nine digits or letters (month names)
// between the parsers' separators, so anything else is refused before boost.
bool HasParsableFields(const std::string& text) {
    size_t length = 0;
    bool digits = false;
    bool letters = false;
    for (const char c : text) {
        const bool isDigit = c >= '0' && c <= '9';
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (isDigit || isLetter) {
            digits = digits || isDigit;
            letters = letters || isLetter;
            if ((digits && letters) || ++length > 9) {
                return false;
            }
            continue;
        }
        if (c != '-' && c != ',' && c != '.' && c != '/' && c != ':' && c != ' ') {
            return false;
        }
        length = 0;
        digits = false;
        letters = false;
    }
    return true;
}

// The duration parser splits the time only at "-:,.": a blank or a "/" left
// inside one of its fields reaches the digit loop as a digit worth some
// 65,000 and overflows it. A time is digits and those separators only.
bool IsDurationText(const std::string& text) {
    for (const char c : text) {
        if (!(c >= '0' && c <= '9') && c != '-' && c != ':' && c != ',' && c != '.') {
            return false;
        }
    }
    return true;
}

// CSyncDate's range: 1400-01-01 00:00:00 to 9999-12-31 23:59:59.
constexpr std::time_t kFirstRepresentable = -17987443200LL;
constexpr std::time_t kLastRepresentable = 253402300799LL;
constexpr std::time_t kSecondsPerDay = 86400;

void WriteDigits(unsigned value, std::size_t count, char* out) {
    for (std::size_t i = count; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The calendar day of a day count since 1970-01-01 (proleptic Gregorian,
// as Boost's calendar counts), by Howard Hinnant's civil-from-days.
void CivilFromDays(long long days, unsigned& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

pt::ptime FirstInstant() {
    return pt::ptime(gr::date(1400, 1, 1));
}

pt::ptime LastInstant() {
    return pt::ptime(gr::date(9999, 12, 31),
                     pt::time_duration(23, 59, 59) + pt::microseconds(999999));
}

// A date comes with every upload and every entry of a file list, and the
// general parsers' field splitting and lexical casts cost more than the rest
// of the entry.
bool ReadPlainDate(const std::string& text, pt::ptime& instant) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return false;
    }
    bool digits = true;
    const auto field = [&text, &digits](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            const char c = text[i];
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const int year = field(0, 4);
    const int month = field(5, 2);
    const int day = field(8, 2);
    const int hour = field(11, 2);
    const int minute = field(14, 2);
    const int second = field(17, 2);
    if (!digits || year < 1400 || month < 1 || month > 12 || day < 1 || hour > 23 ||
        minute > 59 || second > 59 ||
        day > gr::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                       static_cast<unsigned short>(month))) {
        return false;
    }
    instant = pt::ptime(gr::date(static_cast<unsigned short>(year),
                                 static_cast<unsigned short>(month),
                                 static_cast<unsigned short>(day)),
                        pt::time_duration(hour, minute, second));
    return true;
}

bool ReadGeneralDate(const std::string& text, pt::ptime& instant) {
    if (!HasParsableFields(text)) {
        return false;
    }
    const std::string::size_type blank = text.find(' ');
    // The duration parser reads past the end of an empty text rather than
    // refusing it; a date without a time is not a date here.
    if (blank == std::string::npos || blank + 1 == text.size()) {
        return false;
    }
    const std::string timePart = text.substr(blank + 1);
    if (!IsDurationText(timePart)) {
        return false;
    }
    try {
        const gr::date day = gr::from_string(text.substr(0, blank));
        // Up to 999,999,999 hours (the longest field let through above)
        // and their minutes and seconds stay far inside the 64-bit tick
        // count, so the sum is exact; whether it still names a day of the
        // calendar is checked on the sum, since the constructor does not.
        const pt::ptime read(day, pt::duration_from_string(timePart));
        if (read < FirstInstant() || read > LastInstant()) {
            return false;
        }
        instant = read;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool IsRepresentableSecond(std::time_t seconds) {
    return seconds >= kFirstRepresentable && seconds <= kLastRepresentable;
}

void WriteGeneralDate(std::time_t seconds, char* out) {
    long long days = seconds / kSecondsPerDay;
    long long inDay = seconds % kSecondsPerDay;
    if (inDay < 0) {
        inDay += kSecondsPerDay;
        --days;
    }
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    const unsigned secondOfDay = static_cast<unsigned>(inDay);
    WriteDigits(year, 4, out);
    out[4] = '-';
    WriteDigits(month, 2, out + 5);
    out[7] = '-';
    WriteDigits(day, 2, out + 8);
    out[10] = ' ';
    WriteDigits(secondOfDay / 3600, 2, out + 11);
    out[13] = ':';
    WriteDigits(secondOfDay / 60 % 60, 2, out + 14);
    out[16] = ':';
    WriteDigits(secondOfDay % 60, 2, out + 17);
}

const std::string& NotADateText() {
    static const std::string text = CSyncDate().ToStr(CSyncDate::GeneralMask);
    return text;
}

std::string RegistryDateText(const CSyncDate& date) {
    // Whole seconds, the form every listing records, take the quick way; a
    // fraction a device sent, or no date at all, the facet.
    if (date.IsValid() && date.GetTime().time_of_day().fractional_seconds() == 0) {
        std::string text(kGeneralDateLength, '\0');
        WriteGeneralDate(date.ToTimeT(), &text[0]);
        return text;
    }
    static const std::string kMask = std::string(CSyncDate::GeneralMask) + "%F";
    return date.ToStr(kMask, false);
}

}  // namespace date_text
