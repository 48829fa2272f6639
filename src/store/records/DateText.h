#pragma once
// Date texts read and written without Boost's parsers and time facet.
//
// The two readers behind CSyncDate::SetDate: the plain form every device and
// side file writes ("YYYY-MM-DD HH:MM:SS"), read without Boost's parsers, and
// the general form those parsers read (other separators, month names, hours
// past 23, a fraction of a second). SetDate tries the plain reader first;
// the general one decides every other text, and reads every text the plain
// one accepts as the same instant. Both accept only instants from
// 1400-01-01 00:00:00 to the end of 9999-12-31 23:59:59: the calendar a
// ptime's date keeps (its year is held in 16 bits, so an instant some 65,536
// years later wraps back into range rather than failing).
//
// The writers of the texts every entry of a browse list and of a
// browsed-files registry carries: CSyncDate::ToStr builds a locale and a
// stream for each text, which costs more than the rest of the entry when a
// list holds a million of them. They give the bytes ToStr gives, which the
// tests compare over the whole range.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <ctime>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "store/CSyncDate.h"

namespace date_text {

// The first and the last instant a date text may name.
boost::posix_time::ptime FirstInstant();
boost::posix_time::ptime LastInstant();

// The instant of `text` in the plain form with every field in its ordinary
// range; false (`instant` untouched) for any other text.
bool ReadPlainDate(const std::string& text, boost::posix_time::ptime& instant);

// The instant of `text` as "<date> <time>": the date in ISO order separated
// by any of "-/.," with the month as a number or an English name, the time
// as hours, minutes, seconds and an optional fraction added to the date's
// midnight. False (`instant` untouched) when the text has no time part,
// either part does not parse, or the instant lies outside the range above.
bool ReadGeneralDate(const std::string& text, boost::posix_time::ptime& instant);

// Characters of "YYYY-MM-DD HH:MM:SS".
inline constexpr std::size_t kGeneralDateLength = 19;

// Whether CSyncDate(long) holds `seconds` since 1970 (1400-01-01 00:00:00
// to 9999-12-31 23:59:59).
bool IsRepresentableSecond(std::time_t seconds);

// Writes `seconds` since 1970 as "%Y-%m-%d %H:%M:%S" (UTC) into `out`
// (kGeneralDateLength characters, no terminating zero): what
// CSyncDate(seconds).ToStr(CSyncDate::GeneralMask) gives. REQUIRES:
// IsRepresentableSecond(seconds).
void WriteGeneralDate(std::time_t seconds, char* out);

// What CSyncDate().ToStr(CSyncDate::GeneralMask) gives for a date that is
// not one.
const std::string& NotADateText();

// date.ToStr(CSyncDate::GeneralMask + "%F"): the registry's form, which
// keeps a fraction of a second when the date has one.
std::string RegistryDateText(const CSyncDate& date);

}  // namespace date_text
