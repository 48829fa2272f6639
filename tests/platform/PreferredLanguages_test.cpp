// From the environment to the interface-language code.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "platform/PreferredLanguages.h"

namespace {

// The table pins down the rule in the test's name. Only the language part of a locale name is
// kept, lowercased, and a '-' separator works like '_'. Chinese with territory CN or TW keeps the
// territory as "-r" plus its uppercase form, so "zh_tw" gives "zh-rTW", while "zh_HK" falls back
// to plain "zh". Text after '.' or '@' is dropped. "C", "C.UTF-8" and "POSIX" all give "c", and a
// name with no language part gives "".
TEST(LocaleNameToLanguageCode, LanguageWithoutTerritoryButChineseScripts) {
    struct Case {
        const char* name;
        const char* code;
    };
    const Case kCases[] = {
        {"de_DE.UTF-8", "de"},  {"de", "de"},           {"fr_CA", "fr"},
        {"zh_CN", "zh-rCN"},    {"zh_CN.UTF-8", "zh-rCN"}, {"zh_TW.Big5", "zh-rTW"},
        {"zh_HK", "zh"},        {"zh-TW", "zh-rTW"},    {"zh_tw", "zh-rTW"},
        {"EN_us", "en"},        {"sr_RS@latin", "sr"},  {"C", "c"},
        {"C.UTF-8", "c"},       {"POSIX", "c"},         {"", ""},
        {".UTF-8", ""},
    };
    for (const Case& c : kCases) {
        // Inside the loop, only this trace tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, platform::LocaleNameToLanguageCode(c.name));
    }
}

// Sets the four variables for one case and restores them afterwards.
class LanguageEnvironment : public ::testing::Test {
protected:
    // Only variables that are set are recorded, so a name missing from m_saved means "was unset"
    // to TearDown.
    void SetUp() override {
        for (const char* name : kNames) {
            if (const char* value = ::getenv(name)) {
                m_saved[name] = value;
            }
        }
    }
    // Every one of the four is put back, either by setenv with the saved value or by unsetenv, so
    // a row's values never reach other tests.
    void TearDown() override {
        for (const char* name : kNames) {
            const auto found = m_saved.find(name);
            if (found != m_saved.end()) {
                ::setenv(name, found->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // A null value unsets the variable, so a row can tell "unset" apart from "set to empty", and
    // the two cases differ in the table.
    static void Set(const char* name, const char* value) {
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> m_saved;
};

// The variables are checked in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first
// non-empty one decides. LANGUAGE is a ':' list of which only the first entry is read. So "fi:de"
// gives "fi", an empty LANGUAGE passes to LC_ALL "ru_RU.UTF-8" and gives "ru", and ":de" passes
// all the way to LANG "cs_CZ".
TEST_F(LanguageEnvironment, FirstSetVariableWinsInGettextOrder) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* code;
    };
    const Case kCases[] = {
        {"fi:de", "ru_RU.UTF-8", "pl_PL", "tr_TR", "fi"},
        {"", "ru_RU.UTF-8", "pl_PL", "tr_TR", "ru"},
        {nullptr, nullptr, "pl_PL", "tr_TR", "pl"},
        {nullptr, "", "", "zh_TW.UTF-8", "zh-rTW"},
        {":de", nullptr, nullptr, "cs_CZ", "cs"},  // an empty first entry counts as unset
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + "|" +
                     (c.lcAll ? c.lcAll : "-") + "|" + (c.lang ? c.lang : "-"));
        // All four are set or cleared on every row, so no row inherits a value from the row before
        // it.
        Set("LANGUAGE", c.language);
        Set("LC_ALL", c.lcAll);
        Set("LC_MESSAGES", c.lcMessages);
        Set("LANG", c.lang);
        EXPECT_EQ(c.code, platform::GetPreferredLanguage());
    }
}

}  // namespace
