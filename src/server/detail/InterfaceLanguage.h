#pragma once
// Which interface language the server uses at this start.

#include <string>

// The languages the web pages and messages exist in.
extern const char* const kSupportedInterfaceLanguages;  // "en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW"

// `preferred` when it is not empty, else `systemLanguage`; kept when it is
// one of the supported codes or the bare language of one ("zh"), otherwise
// "en". "c" (the C locale) and an empty text give "en".
std::string ChooseInterfaceLanguage(const std::string& preferred,
                                    const std::string& systemLanguage);
