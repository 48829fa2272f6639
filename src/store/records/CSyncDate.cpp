/*
 * CSyncDate wraps one boost ptime. It is set either from a count of seconds within the years a
 * ptime can hold or from text read by date_text's readers. Each text form is written through an
 * ostringstream imbued with a classic locale that carries a time facet for the mask. ToTimeT and
 * OrderKey turn the instant into integers for keys and for the comparison operators, and both map
 * not-a-date-time to fixed values.
 */
#include "store/CSyncDate.h"

#include <limits>
#include <locale>
#include <sstream>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "foundation/CVRLog.h"
#include "store/DateText.h"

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

std::string Format(const pt::ptime& instant, const std::locale& locale) {
    std::ostringstream out;
    out.imbue(locale);
    out << instant;
    return out.str();
}

}  // namespace

CSyncDate::CSyncDate(long t) {
    // The bounds are checked before adding, because pt::seconds past them would overflow. For
    // example, t = 0 gives 1970-01-01 00:00:00 and t = -1 gives 1969-12-31 23:59:59, while a value
    // out of range leaves not-a-date-time.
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
    pt::ptime instant;
    // The plain reader is tried first. On failure m_time is left untouched, so a CSyncDate built
    // from bad text stays not-a-date-time.
    if (!date_text::ReadPlainDate(text, instant) && !date_text::ReadGeneralDate(text, instant)) {
        CVRLog::LogData("Can't parse device Sync time");
        return false;
    }
    m_time = instant;
    return true;
}

std::string CSyncDate::ToStr(const std::string& mask, bool toLocal) const {
    const pt::ptime instant = toLocal ? UTCToLocal(m_time) : m_time;
    // A new locale and facet are made for each call, because the mask comes from the caller.
    return Format(instant, MakeLocale(mask.c_str()));
}

std::string CSyncDate::ToSuffix() const {
    // The locale is built once, on first use, since function-local statics are initialised safely
    // across threads, and every later call shares it.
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
    // This goes through ToTimeT, so the fraction of a second is dropped before the conversion.
    const std::time_t seconds = CSyncDate(instant).ToTimeT();
    std::tm local{};
    // If localtime_r fails, or the gregorian date rejects the result, the UTC instant is returned
    // unchanged.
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
    // Counting from 1400-01-01, every instant a ptime can hold gives a non-negative count far
    // below max - 1, so real instants sort below not-a-date-time.
    return (m_time - kFirstDay).ticks();
}

// All six operators compare OrderKey, so two not-a-date-times are equal and the order is total.
bool operator<(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() < b.OrderKey(); }
bool operator>(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() > b.OrderKey(); }
bool operator<=(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() <= b.OrderKey(); }
bool operator>=(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() >= b.OrderKey(); }
bool operator==(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() == b.OrderKey(); }
bool operator!=(const CSyncDate& a, const CSyncDate& b) { return a.OrderKey() != b.OrderKey(); }
