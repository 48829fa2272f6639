#include "store/detail/DateText.h"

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

}  // namespace date_text
