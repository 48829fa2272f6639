#include "server/detail/InterfaceLanguage.h"

#include <exception>
#include <locale>
#include <sstream>

#include <boost/locale.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "platform/PreferredLanguages.h"
#include "server/CServerCore.h"
#include "store/CSettingsManager.h"

const char* const kSupportedInterfaceLanguages = "en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW";

std::string ChooseInterfaceLanguage(const std::string& preferred,
                                    const std::string& systemLanguage) {
    const std::string& candidate = preferred.empty() ? systemLanguage : preferred;
    if (candidate.empty() || candidate == "c") {
        return "en";
    }
    // Whole codes only: a plain substring search of the list would also take
    // fragments such as "e" or "rCN" for languages.
    std::istringstream list(kSupportedInterfaceLanguages);
    std::string code;
    while (std::getline(list, code, ',')) {
        if (candidate == code || candidate == code.substr(0, code.find('-'))) {
            return candidate;
        }
    }
    return "en";
}

// The core's step at start: the choice is stored at every start, so a
// language picked on the web site lasts until the next start.
void CServerCore::InitializeAppLang() {
    std::string preferred = platform::GetPreferredLanguage();
    std::string systemLanguage;
    if (preferred.empty()) {
        // Nothing in the environment names a language: ask Boost.Locale for
        // the system default locale and make it the process's global one.
        try {
            boost::locale::generator generator;
            const std::locale systemLocale = generator("");
            std::locale::global(systemLocale);
            systemLanguage = std::use_facet<boost::locale::info>(systemLocale).language();
        } catch (const std::exception& error) {
            CVRLog::LogData(std::string("System locale could not be read: ") + error.what() +
                            "; ignored");
        }
    }
    const std::string language = ChooseInterfaceLanguage(preferred, systemLanguage);
    if (CSettingsManager::SaveInterfaceLanguage(language) != result::kOk) {
        CVRLog::LogData("Interface language " + language + " could not be saved; ignored");
    }
}
