#pragma once
// One UTC instant and the three text forms in which the system writes dates:
// settings values and messages, the web device page, and the suffix that
// tells two stored versions of a file apart. No text is ever converted to or
// from local time; the devices send and expect UTC.

#include <ctime>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

// A plain value: not-a-date-time or one instant with microsecond resolution.
// Unsynchronised; each thread works on its own copies.
class CSyncDate {
public:
    // "2024-01-31 12:34:56": settings values, XML dates, the current moment.
    static const char* const GeneralMask;
    // "2024-01-31-12-34-56": the last sync date on the web device page.
    static const char* const WebMask;
    // "20240131_123456": the date suffix of a moved-aside stored file.
    static const char* const strSuffixFormat;

    // Not-a-date-time.
    CSyncDate() = default;
    // The epoch plus `t` seconds (a file's last-write time). A count outside
    // the years 1400..9999 gives not-a-date-time and a log line.
    explicit CSyncDate(long t);
    // Not-a-date-time, then SetDate(text).
    explicit CSyncDate(const std::string& text);
    explicit CSyncDate(const boost::posix_time::ptime& instant) : m_time(instant) {}

    // Parses "<date> <time>": the date in ISO order (year, month, day)
    // separated by any of "-/.," with the month as a number or an English
    // name; the time as hours, minutes, seconds and an optional fraction,
    // added to the date's midnight (so 24:00:00 is the next day). Returns
    // false, logs "Can't parse device Sync time" and keeps the old value
    // when the text has no time part, either part does not parse, or it
    // names an instant before 1400-01-01 or after 9999-12-31 23:59:59.
    bool SetDate(const std::string& text);

    // The instant formatted with `mask` (strftime style). Every caller
    // passes toLocal false; true converts to the host's local time first,
    // dropping the fraction of a second. Not-a-date-time gives
    // "not-a-date-time".
    std::string ToStr(const std::string& mask, bool toLocal = false) const;

    // " - " then the instant in strSuffixFormat.
    std::string ToSuffix() const;

    // Whole seconds since 1970-01-01 00:00:00 UTC, truncated toward zero.
    // Kept 64-bit so dates after January 2038 stay correct. Not-a-date-time
    // gives 0.
    std::time_t ToTimeT() const;
    // The instant a file's last-write time holds once it is set to this
    // date (whole seconds; not-a-date-time is written as the epoch): what a
    // stored file's date is compared with, so that a file stored under a
    // date that could not be read counts as stored.
    CSyncDate AsLastWriteTime() const { return CSyncDate(static_cast<long>(ToTimeT())); }

    bool IsValid() const { return !m_time.is_special(); }
    const boost::posix_time::ptime& GetTime() const { return m_time; }

    // The current UTC time, to the second, in GeneralMask.
    static std::string GetThisMoment();

    // `instant` in the host's local time, to the second.
    static boost::posix_time::ptime UTCToLocal(const boost::posix_time::ptime& instant);

    // A signed 64-bit key that orders like the raw tick count: every real
    // instant below not-a-date-time, two not-a-date-times equal.
    long long OrderKey() const;

private:
    boost::posix_time::ptime m_time;
};

bool operator<(const CSyncDate& a, const CSyncDate& b);
bool operator>(const CSyncDate& a, const CSyncDate& b);
bool operator<=(const CSyncDate& a, const CSyncDate& b);
bool operator>=(const CSyncDate& a, const CSyncDate& b);
bool operator==(const CSyncDate& a, const CSyncDate& b);
bool operator!=(const CSyncDate& a, const CSyncDate& b);
