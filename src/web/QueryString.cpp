/*
 * Splits a query string into a map of raw names and values and reads values back decoded on
 * demand, beside a few standalone text readers. Nothing here keeps state between calls.
 */
#include "web/QueryString.h"

#include <sstream>

#include "foundation/TextHelpers.h"

void parseQueryString(ParamMap& map, const std::string& query) {
    size_t start = 0;
    for (;;) {
        // Empty parts, from "&&", a trailing '&' or an empty query, reach storeParamValue and are
        // dropped there for having no '='.
        const size_t end = query.find('&', start);
        if (end == std::string::npos) {
            storeParamValue(map, query.substr(start));
            return;
        }
        storeParamValue(map, query.substr(start, end - start));
        start = end + 1;
    }
}

void storeParamValue(ParamMap& map, const std::string& part) {
    const size_t equals = part.find('=');
    if (equals == std::string::npos) {
        return;
    }
    map[part.substr(0, equals)] = part.substr(equals + 1);
}

std::string getQueryParam(const ParamMap& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? std::string() : found->second;
}

std::string decodeURLString(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < 3) {
            break;
        }
        // A stream reads the number, as the pages' encoder expects: blanks
        // before the digits are skipped and a non-digit ends the number.
        std::istringstream digits(text.substr(i + 1, 2));
        int value = 0;
        // "%2F" gives '/'; "% 4" reads 4 with the blank skipped, and "%4g" reads 4 and still skips
        // the 'g'.
        if (!(digits >> std::hex >> value)) {
            break;
        }
        decoded += static_cast<char>(value & 0xFF);
        i += 2;
    }
    return decoded;
}

std::string getAndDecodeParamStr(const ParamMap& map, const std::string& name) {
    std::string value = decodeURLString(getQueryParam(map, name));
    // The replacement follows decoding, so an encoded "%26amp;" also ends up as "&".
    ReplaceAll(value, "&amp;", "&");
    return value;
}

std::wstring getAndDecodeParam(const ParamMap& map, const std::string& name) {
    std::wstring value = utf8_to_utf16(decodeURLString(getQueryParam(map, name)));
    ReplaceAll(value, L"&amp;", L"&");
    return value;
}

int strToInt(const std::string& text, bool* ok) {
    std::istringstream stream(text);
    int value = 0;
    // A value too large for an int sets the stream's fail state, so ok is false for it as well as
    // for text without digits.
    const bool read = static_cast<bool>(stream >> value);
    if (ok != nullptr) {
        *ok = read;
    }
    return value;
}

void getDomainAndPagePartsFromURL(const std::string& url, std::string& domain,
                                  std::string& page) {
    domain = url;
    const size_t scheme = domain.find("//");
    if (scheme != std::string::npos) {
        domain = domain.substr(scheme + 2);
    }
    const size_t slash = domain.find('/');
    if (slash != std::string::npos) {
        page = domain.substr(slash + 1);
        domain = domain.substr(0, slash);
    }
    const size_t colon = domain.find(':');
    if (colon != std::string::npos) {
        domain = domain.substr(0, colon);
    }
}
