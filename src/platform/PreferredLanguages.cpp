/*
 * Finds the user's language from the environment and turns the locale name into the application's
 * language code. The first entry of LANGUAGE wins; after it come LC_ALL, LC_MESSAGES and LANG, and
 * an empty text means nothing is set.
 */
#include "platform/PreferredLanguages.h"

#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// Only the language part counts: "de_DE.UTF-8" gives "de", "zh_tw" gives "zh-rTW", "zh_HK" gives
// "zh", "C.UTF-8" gives "c", and ".UTF-8" gives "".
std::string LocaleNameToLanguageCode(const std::string& localeName) {
    // language[_territory][.codeset][@modifier]
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    if (name.empty()) {
        return std::string();
    }
    if (name == "C" || name == "POSIX") {
        return "c";
    }
    const size_t separator = name.find_first_of("_-");
    const std::string language = Lower(name.substr(0, separator));
    const std::string territory =
        separator == std::string::npos ? std::string() : Upper(name.substr(separator + 1));
    if (language == "zh" && (territory == "CN" || territory == "TW")) {
        return "zh-r" + territory;
    }
    return language;
}

std::string GetPreferredLanguage() {
    std::string languageList = Variable("LANGUAGE");
    // "fr:de" gives "fr". An empty LANGUAGE, or one starting with ':', falls through to the locale
    // variables.
    const std::string first = languageList.substr(0, languageList.find(':'));
    if (!first.empty()) {
        return LocaleNameToLanguageCode(first);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = Variable(name);
        if (!value.empty()) {
            return LocaleNameToLanguageCode(value);
        }
    }
    return std::string();
}

}  // namespace platform
