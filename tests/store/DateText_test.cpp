/*
 * Checks that date_text's writers give the same text CSyncDate's ToStr gives for the same second
 * or value, and where the range of representable seconds ends.
 */
#include "store/DateText.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds the string from the whole buffer with no terminator, so the comparison also catches any
// of its kGeneralDateLength chars left unwritten.
std::string Written(std::time_t seconds) {
    char text[date_text::kGeneralDateLength];
    date_text::WriteGeneralDate(seconds, text);
    return std::string(text, sizeof text);
}

TEST(WriteGeneralDate, GivesTheFacetsTextOverTheWholeRange) {
    // The ends, the epoch, leap days of every kind of year, and a sweep
    // across the range in strides that land on every time of day.
    std::vector<std::time_t> seconds = {
        -17987443200LL, -17987443199LL, 253402300799LL, 253402300798LL, -1, 0, 1, 59, 86399,
        86400, 951782400 /* 2000-02-29 */, 951868800, -2203891200LL /* 1900-03-01 */,
        -11670912000LL /* 1600-02-29 */, 13574563200LL /* 2400-02-29 */, 2147483647LL,
        2147483648LL,
    };
    const std::time_t first = -17987443200LL;
    const std::time_t last = 253402300799LL;
    // The stride is 29999980 seconds, which leaves 19180 over whole days, so each step lands at
    // another time of day.
    for (std::time_t t = first; t <= last; t += 9999991LL * 3 + 7) {
        seconds.push_back(t);
    }
    for (const std::time_t t : seconds) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(date_text::IsRepresentableSecond(t));
        EXPECT_EQ(CSyncDate(static_cast<long>(t)).ToStr(CSyncDate::GeneralMask), Written(t));
    }
    // One second past either end is no longer representable.
    EXPECT_FALSE(date_text::IsRepresentableSecond(first - 1));
    EXPECT_FALSE(date_text::IsRepresentableSecond(last + 1));
    // The not-a-date text is what a default CSyncDate writes.
    EXPECT_EQ(CSyncDate().ToStr(CSyncDate::GeneralMask), date_text::NotADateText());
}

TEST(RegistryDateText, GivesTheFacetsTextWithOrWithoutAFraction) {
    // Registry text is compared against the general mask followed by %F, across whole seconds,
    // fractions and text that is not a date.
    const std::string mask = std::string(CSyncDate::GeneralMask) + "%F";
    const char* const kDates[] = {
        "2024-01-31 12:34:56",       "2024-01-31 12:34:56.25", "2024-01-31 12:34:56.000001",
        "1400-01-01 00:00:00",       "9999-12-31 23:59:59",    "1969-12-31 23:59:59.5",
        "not a date",
    };
    for (const char* date : kDates) {
        SCOPED_TRACE(date);
        const CSyncDate value{std::string(date)};
        EXPECT_EQ(value.ToStr(mask), date_text::RegistryDateText(value));
    }
}

}  // namespace
