// Which interface language the server keeps.

#include <gtest/gtest.h>

#include <string>

#include "server/detail/InterfaceLanguage.h"

namespace {

// A supported preferred code wins, else a supported system code, else en. Region forms like zh-rCN
// are kept and en-US falls to en. Lists such as de,fi and fragments such as c, e or rCN are
// refused.
TEST(ChooseInterfaceLanguage, KeepsSupportedCodesOnly) {
    struct Case {
        const char* preferred;
        const char* system;
        const char* chosen;
    };
    const Case kCases[] = {
        {"de", "", "de"},         {"zh", "", "zh"},          {"zh-rCN", "", "zh-rCN"},
        {"zh-rTW", "fr", "zh-rTW"}, {"sv", "", "sv"},          {"en-US", "", "en"},
        {"pt", "", "en"},         {"c", "", "en"},           {"", "", "en"},
        {"", "c", "en"},          {"", "ru", "ru"},          {"pl", "ru", "pl"},
        {"e", "", "en"},          {"rCN", "", "en"},         {",", "", "en"},
        {"de,fi", "", "en"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.preferred) + " / " + c.system);
        EXPECT_EQ(c.chosen, ChooseInterfaceLanguage(c.preferred, c.system));
    }
}

}  // namespace
