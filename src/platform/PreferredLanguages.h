#pragma once
// The user's preferred interface language, as the environment states it.
// Linux stand-in for the macOS preferred-languages list: the first of
// LANGUAGE (its first colon-separated entry), LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, in the order gettext consults them.

#include <string>

namespace platform {

// The preferred language as a short code (see LocaleNameToLanguageCode), or
// an empty text when none of the variables is set.
std::string GetPreferredLanguage();

// Turns a locale name into the code the interface-language list uses: the
// language in lower case without territory, encoding or modifier
// ("de_DE.UTF-8" gives "de"), except that Chinese keeps its script region
// ("zh_CN" gives "zh-rCN", "zh_TW" "zh-rTW"). "C" and "POSIX" give "c".
// An empty name gives an empty text.
std::string LocaleNameToLanguageCode(const std::string& localeName);

}  // namespace platform
