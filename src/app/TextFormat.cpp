/*
 * Fills the "%@" places of localised texts and turns wide text into UTF-8 for display.
 */
#include "app/TextFormat.h"

#include "foundation/TextHelpers.h"

std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    size_t from = 0;
    for (const std::string& arg : args) {
        const size_t place = format.find("%@", from);
        if (place == std::string::npos) {
            break;
        }
        out.append(format, from, place - from);
        out += arg;
        from = place + 2;
    }
    // The tail after the last filled place is copied whole, so args {"3"} turn "%@ of %@" into "3
    // of %@".
    out.append(format, from, std::string::npos);
    return out;
}

std::string ToDisplayUtf8(const std::wstring& text) {
    std::wstring cleaned = text;
    for (wchar_t& c : cleaned) {
        if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = L'?';
        }
    }
    return utf16_to_utf8(cleaned);
}
