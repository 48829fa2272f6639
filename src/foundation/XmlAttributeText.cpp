#include "foundation/XmlAttributeText.h"

#include "foundation/XmlText.h"

namespace xmltext {

namespace {

void AppendEscaped(std::string& out, std::string_view value) {
    if (!value.empty() && value.find_first_not_of(' ') == std::string_view::npos) {
        out.append("&#32;");
        out.append(value.size() - 1, ' ');
    } else {
        for (const char c : value) {
            switch (c) {
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '&':
                    out.append("&amp;");
                    break;
                case '"':
                    out.append("&quot;");
                    break;
                case '\'':
                    out.append("&apos;");
                    break;
                default:
                    out.push_back(c);
                    break;
            }
        }
    }
}

// A value of printable ASCII without markup characters, not all spaces:
// written as it is. Nearly every value is one (dates, numbers, digests,
// most file names), and a list reply writes millions of them.
bool IsWrittenAsItIs(std::string_view value) {
    bool allSpaces = true;
    for (const char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') {
            return false;
        }
        allSpaces = allSpaces && c == ' ';
    }
    return value.empty() || !allSpaces;
}

}  // namespace

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    if (IsWrittenAsItIs(value)) {
        out.append(value);
        out.push_back('"');
        return;
    }
    std::string escaped;
    AppendEscaped(escaped, value);
    // As every other reply: only what XML 1.0 carries, tab and line breaks
    // as character references.
    out.append(MakeXml10Carriable(escaped));
    out.push_back('"');
}

}  // namespace xmltext
