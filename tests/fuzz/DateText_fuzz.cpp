// The date reader on arbitrary text: the plain reader (every upload's and
// list entry's date) against the general one, which must read every text the
// plain one accepts as the same instant; every accepted date lies within the
// calendar (1400-01-01 to 9999-12-31 23:59:59) and, written in the general
// form, reads back as the same instant to the second (the form carries no
// fraction).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "fuzz/FuzzSupport.h"
#include "store/CSyncDate.h"
#include "store/DateText.h"

namespace pt = boost::posix_time;

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "date text: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pt::ptime plain;
    pt::ptime general;
    const bool plainRead = date_text::ReadPlainDate(text, plain);
    const bool generalRead = date_text::ReadGeneralDate(text, general);
    if (plainRead) {
        Check(generalRead, "the general reader refuses a plain date");
        Check(plain == general, "the two readers read a plain date differently");
    }
    CSyncDate date;
    Check(date.SetDate(text) == (plainRead || generalRead), "SetDate disagrees with the readers");
    if (!date.IsValid()) {
        return 0;
    }
    const pt::ptime instant = date.GetTime();
    Check(instant == (plainRead ? plain : general), "SetDate read another instant");
    Check(instant >= date_text::FirstInstant() && instant <= date_text::LastInstant(),
          "an instant outside the calendar was accepted");
    const std::string written = date.ToStr(CSyncDate::GeneralMask);
    CSyncDate back;
    Check(back.SetDate(written), "a written date does not read back");
    const pt::time_duration fraction =
        pt::microseconds(instant.time_of_day().fractional_seconds());
    Check(back.GetTime() == instant - fraction, "a written date reads back as another instant");
    (void)date.ToSuffix();
    return 0;
}
