#include "store/CSyncDate.h"

#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "foundation/CVRLog.h"

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

const char* const CSyncDate::GeneralMask = "%Y-%m-%d %H:%M:%S";
const char* const CSyncDate::WebMask = "%Y-%m-%d-%H-%M-%S";
const char* const CSyncDate::strSuffixFormat = "%Y%m%d_%H%M%S";

namespace {

const pt::ptime& Epoch() {
    static const pt::ptime epoch(gr::date(1970, 1, 1));
    return epoch;
}

// The range a ptime can hold: 1400-01-01 to 9999-12-31 23:59:59 in seconds
// from the epoch. Outside it the tick arithmetic would overflow.
constexpr long kFirstSecond = -17987443200L;
constexpr long kLastSecond = 253402300799L;

// A locale carrying a time facet for `mask`. The locale owns the facet and
// deletes it with its last copy, which is the facet's documented protocol.
std::locale MakeLocale(const char* mask) {
    return std::locale(std::locale::classic(), new pt::time_facet(mask));
}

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

// The instant of a text in the form every device and side file writes,
// "YYYY-MM-DD HH:MM:SS" with each field in its ordinary range, read without
// the general parsers: a date comes with every upload and every entry of a
// file list, and the parsers' field splitting and lexical casts cost more
// than the rest of the entry. False for any other text (another spelling, a
// field out of its range, a day the month lacks); the general parsers then
// decide, and they read every text this accepts as the same instant.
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

std::string Format(const pt::ptime& instant, const std::locale& locale) {
    std::ostringstream out;
    out.imbue(locale);
    out << instant;
    return out.str();
}

}  // namespace

CSyncDate::CSyncDate(long t) {
    if (t < kFirstSecond || t > kLastSecond) {
        CVRLog::LogData("CSyncDate: time " + std::to_string(t) +
                        " is out of the representable range, ignored");
        return;
    }
    m_time = Epoch() + pt::seconds(t);
}

CSyncDate::CSyncDate(const std::string& text) {
    (void)SetDate(text);
}

bool CSyncDate::SetDate(const std::string& text) {
    if (ReadPlainDate(text, m_time)) {
        return true;
    }
    if (!HasParsableFields(text)) {
        CVRLog::LogData("Can't parse device Sync time");
        return false;
    }
    const std::string::size_type blank = text.find(' ');
    const std::string datePart = text.substr(0, blank);
    const std::string timePart = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    try {
        // The duration parser reads past the end of an empty text rather
        // than refusing it; a date without a time is not a date here.
        if (timePart.empty()) {
            throw std::invalid_argument("no time part");
        }
        if (!IsDurationText(timePart)) {
            throw std::invalid_argument("not a time");
        }
        const gr::date day = gr::from_string(datePart);
        const pt::time_duration sinceMidnight = pt::duration_from_string(timePart);
        const pt::ptime instant(day, sinceMidnight);
        // A time that rolls past 9999-12-31 (or before 1400) is accepted by
        // the constructor but throws from every later formatting; asking for
        // the calendar date now makes it fail here instead.
        (void)instant.date();
        m_time = instant;
        return true;
    } catch (const std::exception&) {
        CVRLog::LogData("Can't parse device Sync time");
        return false;
    }
}

std::string CSyncDate::ToStr(const std::string& mask, bool toLocal) const {
    const pt::ptime instant = toLocal ? UTCToLocal(m_time) : m_time;
    return Format(instant, MakeLocale(mask.c_str()));
}

std::string CSyncDate::ToSuffix() const {
    static const std::locale kSuffixLocale = MakeLocale(strSuffixFormat);
    return " - " + Format(m_time, kSuffixLocale);
}

std::time_t CSyncDate::ToTimeT() const {
    if (m_time.is_special()) {
        return 0;
    }
    const pt::time_duration sinceEpoch = m_time - Epoch();
    // Integer division truncates toward zero, also before 1970.
    return static_cast<std::time_t>(sinceEpoch.ticks() / pt::time_duration::ticks_per_second());
}

std::string CSyncDate::GetThisMoment() {
    static const std::locale kGeneralLocale = MakeLocale(GeneralMask);
    return Format(pt::second_clock::universal_time(), kGeneralLocale);
}

pt::ptime CSyncDate::UTCToLocal(const pt::ptime& instant) {
    if (instant.is_special()) {
        return instant;
    }
    const std::time_t seconds = CSyncDate(instant).ToTimeT();
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return instant;
    }
    try {
        return pt::ptime(gr::date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                         pt::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
    } catch (const std::exception&) {
        return instant;
    }
}

long long CSyncDate::OrderKey() const {
    // Boost keeps not-a-date-time as the largest count but one and the two
    // infinities at the ends; reproduce that so ordering is total.
    if (m_time.is_not_a_date_time()) {
        return std::numeric_limits<long long>::max() - 1;
    }
    if (m_time.is_pos_infinity()) {
        return std::numeric_limits<long long>::max();
    }
    if (m_time.is_neg_infinity()) {
        return std::numeric_limits<long long>::min();
    }
    static const pt::ptime kFirstDay(gr::date(1400, 1, 1));
    return (m_time - kFirstDay).ticks();
}

bool operator<(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() < b.OrderKey(); }
bool operator>(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() > b.OrderKey(); }
bool operator<=(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() <= b.OrderKey(); }
bool operator>=(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() >= b.OrderKey(); }
bool operator==(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() == b.OrderKey(); }
bool operator!=(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() != b.OrderKey(); }
