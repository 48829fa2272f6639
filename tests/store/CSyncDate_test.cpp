#include "store/CSyncDate.h"

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "foundation/CVRLog.h"
#include "store/SyncDefaults.h"

namespace {

// How many times `line` appears in the log so far.
int CountLogLines(const std::string& line) {
    std::ifstream in(CVRLog::GetLogFileName());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    for (std::string::size_type at = text.find(line); at != std::string::npos;
         at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

TEST(CSyncDate, FormatsThroughEachMask) {
    struct Case {
        const char* text;
        const char* general;
        const char* web;
        const char* suffix;
    };
    const Case kCases[] = {
        {"2024-01-31 12:34:56", "2024-01-31 12:34:56", "2024-01-31-12-34-56", " - 20240131_123456"},
        {"1970-01-01 00:00:00", "1970-01-01 00:00:00", "1970-01-01-00-00-00", " - 19700101_000000"},
        {"2099-12-31 23:59:59", "2099-12-31 23:59:59", "2099-12-31-23-59-59", " - 20991231_235959"},
        {"1900-03-04 05:06:07", "1900-03-04 05:06:07", "1900-03-04-05-06-07", " - 19000304_050607"},
        // Single-digit fields come back padded.
        {"2024-1-3 4:5:6", "2024-01-03 04:05:06", "2024-01-03-04-05-06", " - 20240103_040506"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CSyncDate date;
        ASSERT_TRUE(date.SetDate(c.text));
        EXPECT_EQ(c.general, date.ToStr(CSyncDate::GeneralMask, false));
        EXPECT_EQ(c.web, date.ToStr(CSyncDate::WebMask, false));
        EXPECT_EQ(c.suffix, date.ToSuffix());
        // The written text reads back as the same instant.
        EXPECT_EQ(date, CSyncDate(date.ToStr(CSyncDate::GeneralMask, false)));
    }
}

TEST(CSyncDate, NeverConstantIsTheEpoch) {
    EXPECT_EQ(0, CSyncDate(strUnknownDate).ToTimeT());
    EXPECT_EQ(CSyncDate(0L), CSyncDate(strUnknownDate));
    EXPECT_EQ(strUnknownDateWeb, CSyncDate(strUnknownDate).ToStr(CSyncDate::WebMask));
}

TEST(CSyncDate, EquivalentSpellingsParseToOneInstant) {
    struct Case {
        const char* text;
        const char* same;
    };
    const Case kCases[] = {
        {"2024/01/31 10:00:00", "2024-01-31 10:00:00"},
        {"2024-Jan-31 10:00:00", "2024-01-31 10:00:00"},
        {"2024-jan-31 10:00:00", "2024-01-31 10:00:00"},
        {"2024.01.31 10:00:00", "2024-01-31 10:00:00"},
        {"2024-01-31 10:00", "2024-01-31 10:00:00"},
        // Hours past 23 roll into the next days.
        {"2024-01-31 24:00:00", "2024-02-01 00:00:00"},
        {"2024-02-28 48:00:00", "2024-03-01 00:00:00"},  // leap year
        // Rolled onto the first and the last second a date can name.
        {"9999-12-30 47:59:59", "9999-12-31 23:59:59"},
        {"1400-01-02 -24:00:00", "1400-01-01 00:00:00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CSyncDate date;
        ASSERT_TRUE(date.SetDate(c.text));
        EXPECT_EQ(c.same, date.ToStr(CSyncDate::GeneralMask));
    }
}

TEST(CSyncDate, BadTextIsRejectedKeepingTheOldValue) {
    const char* const kBad[] = {
        "2024-01-31",           // no time part
        "2024-01-31 ",          // empty time part
        "",
        "2024-02-30 10:00:00",  // no such day
        "2023-02-29 10:00:00",  // not a leap year
        "2024-13-01 10:00:00",
        "2024-00-10 10:00:00",
        "yesterday 10:00",
        "2024-01-31 ten:00:00",
        "2024-01-31 10:00:00 extra",
        "10000-01-01 00:00:00",  // beyond the representable years
        "1399-12-31 00:00:00",
        "1400-01-01 -1:00:00",   // rolls before the first day
        "9999-12-31 24:00:00",   // rolls past the last day
        // Hours that carry the instant some 68,000 years on, where the
        // calendar's 16-bit year would wrap back into range.
        "2024-01-01 600000000:00:00",
        "2024-01-01 999999999:00:00",
        "1400-01-01 -600000000:00:00",
        "2024-01-31 99999999999999999999:00:00",
        "1970-01-01T00:00:00",
        // Stray bytes inside a field and over-long fields are refused before
        // the date parser, which would overflow on them.
        "20\xF6" "24201-31 1/:34:56",
        "2024!012345-31 10:00:00",
        "2024-01-31 1!2345678:00:00",
        "2024-01-31 10:00:0000000000",
        "2024-01-31 abcdefghijk:00:00",
        "2024-01-31\t10:00:00",
        // A blank or a "/" inside a field of the time is no separator there.
        "2024-01-1 3:2134:01 1 12134:00:00",
        "2024-01-31 10:00:12/34",
    };
    const std::string kBefore = "2001-02-03 04:05:06";
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        const int logged = CountLogLines("Can't parse device Sync time");
        CSyncDate date(kBefore);
        EXPECT_FALSE(date.SetDate(text));
        EXPECT_EQ(kBefore, date.ToStr(CSyncDate::GeneralMask));
        EXPECT_EQ(logged + 1, CountLogLines("Can't parse device Sync time"));

        // A fresh date stays not-a-date-time.
        EXPECT_FALSE(CSyncDate(text).IsValid());
    }
}

// Dates in the form devices write are read without Boost's parsers; each
// such text must give what those parsers give (the same instant, or a
// refusal), whichever fields it holds.
TEST(CSyncDate, PlainFormReadsAsTheGeneralParsersReadIt) {
    namespace gr = boost::gregorian;
    namespace pt = boost::posix_time;
    std::mt19937 random(20240131u);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        // Years round the representable range, leap days, every boundary
        // of each field and one past it.
        const int year = i % 4 == 0   ? pick(1399, 1401)
                         : i % 4 == 1 ? pick(9998, 9999)
                                      : pick(1600, 2400);
        const std::string text = std::to_string(year) + "-" + two(pick(0, 13)) + "-" +
                                 two(pick(0, 32)) + " " + two(pick(0, 25)) + ":" +
                                 two(pick(0, 61)) + ":" + two(pick(0, 61));
        SCOPED_TRACE(text);
        std::string expected = "refused";
        try {
            const pt::ptime instant(gr::from_string(text.substr(0, 10)),
                                    pt::duration_from_string(text.substr(11)));
            (void)instant.date();
            expected = pt::to_simple_string(instant);
        } catch (const std::exception&) {
        }
        CSyncDate date("2001-02-03 04:05:06");
        const bool read = date.SetDate(text);
        EXPECT_EQ(expected, read ? pt::to_simple_string(date.GetTime()) : "refused");
        accepted += read ? 1 : 0;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GT(accepted, 5000);
}

TEST(CSyncDate, ToTimeTStaysRightAfter2038) {
    struct Case {
        const char* text;
        long long seconds;
    };
    const Case kCases[] = {
        {"1970-01-01 00:00:00", 0},
        {"2038-01-19 03:14:07", 2147483647LL},
        {"2038-01-19 03:14:08", 2147483648LL},  // one past a 32-bit count
        {"2106-02-07 06:28:16", 4294967296LL},
        {"9999-12-31 23:59:59", 253402300799LL},
        {"1969-12-31 23:59:59", -1},
        {"1901-12-13 20:45:52", -2147483648LL},
        {"1969-12-31 23:59:59.5", 0},  // truncation toward zero
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const CSyncDate date(c.text);
        ASSERT_TRUE(date.IsValid());
        EXPECT_EQ(c.seconds, static_cast<long long>(date.ToTimeT()));
    }
    EXPECT_EQ(0, CSyncDate().ToTimeT());
}

TEST(CSyncDate, SecondsConstructorMatchesParsedText) {
    struct Case {
        long seconds;
        const char* text;
    };
    const Case kCases[] = {
        {0, "1970-01-01 00:00:00"},
        {1706704496, "2024-01-31 12:34:56"},
        {2147483648L, "2038-01-19 03:14:08"},
        {-1, "1969-12-31 23:59:59"},
        {253402300799L, "9999-12-31 23:59:59"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, CSyncDate(c.seconds).ToStr(CSyncDate::GeneralMask));
    }
    // Counts no date can hold give not-a-date-time instead of overflowing.
    EXPECT_FALSE(CSyncDate(253402300800L).IsValid());
    EXPECT_FALSE(CSyncDate(9000000000000000000L).IsValid());
    EXPECT_FALSE(CSyncDate(-9000000000000000000L).IsValid());
}

TEST(CSyncDate, ComparesAcross2038AndAgainstNotADateTime) {
    const CSyncDate before("2038-01-19 03:14:07");
    const CSyncDate after("2038-01-19 03:14:08");
    const CSyncDate far("2200-06-01 00:00:00");
    const CSyncDate early("1950-06-01 00:00:00");
    const CSyncDate never;

    struct Case {
        const char* name;
        const CSyncDate& a;
        const CSyncDate& b;
        bool less;
        bool equal;
    };
    const Case kCases[] = {
        {"before<after", before, after, true, false},
        {"after<far", after, far, true, false},
        {"early<before", early, before, true, false},
        {"far>early", far, early, false, false},
        {"same", after, after, false, true},
        {"real<never", far, never, true, false},
        {"never>real", never, early, false, false},
        {"never==never", never, CSyncDate(), false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.less, c.a < c.b);
        EXPECT_EQ(!c.less && !c.equal, c.a > c.b);
        EXPECT_EQ(c.less || c.equal, c.a <= c.b);
        EXPECT_EQ(!c.less, c.a >= c.b);
        EXPECT_EQ(c.equal, c.a == c.b);
        EXPECT_EQ(!c.equal, c.a != c.b);
    }
    EXPECT_LT(before.ToTimeT(), after.ToTimeT());
    EXPECT_LT(after.ToTimeT(), far.ToTimeT());
}

TEST(CSyncDate, ThisMomentIsWholeSecondsInGeneralForm) {
    const std::string now = CSyncDate::GetThisMoment();
    ASSERT_EQ(19u, now.size()) << now;
    const CSyncDate parsed(now);
    ASSERT_TRUE(parsed.IsValid());
    EXPECT_EQ(now, parsed.ToStr(CSyncDate::GeneralMask));
    EXPECT_GT(parsed, CSyncDate("2020-01-01 00:00:00"));
}

}  // namespace
